/*
 * Works out how long a login attempt has to wait, from failures kept per account, per address and
 * per pair of both in one map. Admit reserves a time slot on each key that slows the attempt and
 * notes in Waits the keys it queues on; Finish takes the same attempt, leaves those queues and
 * records the outcome. The delays it sets are what later calls to Admit read. Both run under
 * FMutex, and the waiting itself is left to the caller.
 */
#include "Platform/DataServer/DataServer.LoginThrottle.h"

#include <algorithm>

namespace DataServer {

namespace {

QString AccountKey(const QString &target)
{
    return QStringLiteral("account:") + target;
}

QString AddressKey(const QString &address)
{
    return QStringLiteral("address:") + address;
}

QString PairKey(const TLoginAttempt &attempt)
{
    return QStringLiteral("pair:") + attempt.Address + u'\n' + attempt.Target;
}

} // namespace

TLoginThrottle::TLoginThrottle(TLoginLimits limits, const Threading::IClock &clock) : FLimits(limits), FClock(clock) {}

qint64 TLoginThrottle::DelayAfter(int failures, int freeFailures) const
{
    if (failures < freeFailures)
        return 0;
    // With three free failures and a first delay of 1000 ms, the third failure gives 1000, the
    // fourth 2000, the fifth 4000, and the eighth 32000, cut to 30000. The bound of 30 keeps the
    // shift within range for high counts.
    const int doublings = std::min(failures - freeFailures, 30);
    return std::min(kMaxLoginDelayMs, FLimits.FirstDelayMs << doublings);
}

std::optional<qint64> TLoginThrottle::Admit(TLoginAttempt &attempt)
{
    std::lock_guard lock(FMutex);
    const qint64 now = FClock.MonotonicMs();
    // Has to run before the references below are taken, since it erases entries; the insertions
    // that follow do not move the nodes of a std::map.
    Forget(now);
    attempt.Waits.clear();
    const QString accountKey = AccountKey(attempt.Target);
    const QString addressKey = AddressKey(attempt.Address);
    TKeyState &account = FKeys[accountKey];
    TKeyState &pair = FKeys[PairKey(attempt)];
    TKeyState &address = FKeys[addressKey];
    account.LastSeenMs = pair.LastSeenMs = address.LastSeenMs = now;
    // The account's delay spares an address it trusts, and the first few others while they have
    // not failed at it; the address's delay only what it has failed at.
    const bool known = attempt.Address.isEmpty() || account.Sources.contains(attempt.Address);
    // A trusted pair skips the account's delay, and a pair with failures gets it. An address
    // without failures gets it only when it is not among the remembered sources and their places
    // are taken: with eight places, the ninth such address waits.
    const bool accountApplies = !pair.Trusted
        && (pair.Failures > 0 || (!known && account.Sources.size() >= FLimits.FreeAccountAddresses));
    if (!pair.Trusted && !known && account.Sources.size() < FLimits.FreeAccountAddresses)
        account.Sources.insert(attempt.Address);
    const std::pair<TKeyState *, int> keys[] = {
        {accountApplies ? &account : nullptr, FLimits.FreeTargetFailures},
        {pair.Failures > 0 ? &address : nullptr, FLimits.FreeAddressFailures},
    };
    qint64 start = now;
    // Finds the latest free time over the keys that apply. A refusal leaves here, before any slot
    // is reserved or any Waiting count raised, so a refused attempt has nothing to finish.
    for (const auto &[state, freeFailures] : keys) {
        if (!state || state->Failures < freeFailures)
            continue;
        if (state->Waiting >= kMaxWaitingLoginAttempts && state->NextFreeMs > now)
            return std::nullopt;
        start = std::max(start, state->NextFreeMs);
    }
    // The attempts of a slowed key run one delay apart, however many arrive together.
    const QString names[] = {accountKey, addressKey};
    for (int i = 0; i < 2; ++i) {
        const auto &[state, freeFailures] = keys[i];
        if (!state || state->Failures < freeFailures)
            continue;
        // Moves the key's free time on for the next attempt: with a delay of 1000 ms and the key
        // free in 1000, two attempts arriving together wait 1000 and 2000.
        state->NextFreeMs = start + DelayAfter(state->Failures, freeFailures);
        if (start > now) {
            ++state->Waiting;
            attempt.Waits << names[i];
        }
    }
    return start - now;
}

void TLoginThrottle::Finish(const TLoginAttempt &attempt)
{
    std::lock_guard lock(FMutex);
    const qint64 now = FClock.MonotonicMs();
    // Done for every outcome, or the key would stay counted as busy. The key may be gone by now,
    // as the size cap in Forget also erases keys with waiting attempts.
    for (const QString &key : attempt.Waits)
        if (const auto found = FKeys.find(key); found != FKeys.end())
            found->second.Waiting = std::max(0, found->second.Waiting - 1);
    if (!attempt.Unanswered.isEmpty())
        return;
    TKeyState &account = FKeys[AccountKey(attempt.Target)];
    TKeyState &pair = FKeys[PairKey(attempt)];
    TKeyState &address = FKeys[AddressKey(attempt.Address)];
    account.LastSeenMs = pair.LastSeenMs = address.LastSeenMs = now;
    // The address's own failures are left standing, so a login to one account does not wipe out
    // the failures made from there at others.
    if (attempt.Succeeded) {
        account.Failures = 0;
        account.NextFreeMs = 0;
        account.Sources.clear();
        pair.Failures = 0;
        pair.Trusted = true;
        return;
    }
    pair.Trusted = false;
    const std::pair<TKeyState *, int> keys[] = {
        {&account, FLimits.FreeTargetFailures}, {&pair, 0}, {&address, FLimits.FreeAddressFailures}};
    for (const auto &[state, freeFailures] : keys) {
        ++state->Failures;
        state->LastFailureMs = now;
        // Takes the later time, because attempts already queued may have moved NextFreeMs beyond
        // this failure's delay.
        state->NextFreeMs = std::max(state->NextFreeMs, now + DelayAfter(state->Failures, freeFailures));
    }
}

qint64 TLoginThrottle::DelayOf(const QString &key, int freeFailures) const
{
    std::lock_guard lock(FMutex);
    const auto found = FKeys.find(key);
    if (found == FKeys.end() || found->second.Failures < freeFailures)
        return 0;
    return std::max<qint64>(0, found->second.NextFreeMs - FClock.MonotonicMs());
}

qint64 TLoginThrottle::TargetDelay(const QString &target) const
{
    return DelayOf(AccountKey(target), FLimits.FreeTargetFailures);
}

qint64 TLoginThrottle::AddressDelay(const QString &address) const
{
    return DelayOf(AddressKey(address), FLimits.FreeAddressFailures);
}

void TLoginThrottle::Forget(qint64 nowMs)
{
    // The order of the tests decides which age counts: trust lasts from the last attempt, failures
    // from the last failure, and an account's sources from the last attempt. A key with none of
    // these goes at once, but age removes no key that has attempts waiting.
    std::erase_if(FKeys, [nowMs](const auto &item) {
        const TKeyState &state = item.second;
        if (state.Waiting > 0)
            return false;
        if (state.Trusted)
            return nowMs - state.LastSeenMs >= kLoginTrustMemoryMs;
        if (state.Failures > 0)
            return nowMs - state.LastFailureMs >= kLoginFailureMemoryMs;
        return state.Sources.isEmpty() || nowMs - state.LastSeenMs >= kLoginFailureMemoryMs;
    });
    while (static_cast<int>(FKeys.size()) > kMaxLoginKeys) {
        const auto oldest = std::min_element(FKeys.begin(), FKeys.end(), [](const auto &a, const auto &b) {
            return a.second.LastSeenMs < b.second.LastSeenMs;
        });
        FKeys.erase(oldest);
    }
}

} // namespace DataServer
