#pragma once

#include "Platform/Threading/Threading.Clock.h"

#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <mutex>
#include <optional>

// Slows down password guessing where it comes from. Attempts are keyed by their source: what they
// try from which connection (a database login, a user of a firm database), and the address they
// come from; after a few failures of a key every further attempt of that key waits its turn, longer
// after each failure, up to a cap. What one source tries never slows another source's attempts, so
// a stranger's wrong guesses lock nobody else out. Safe from several threads.
namespace DataServer {

// Failures of one login (or one user of a firm database) from one connection that cost no delay.
inline constexpr int kFreeLoginFailures = 3;
// Failures from one address that cost no delay: many users may work behind one address.
inline constexpr int kFreeAddressLoginFailures = 20;
// The delay after the first failure beyond those; it doubles with every further one.
inline constexpr qint64 kFirstLoginDelayMs = 1000;
inline constexpr qint64 kMaxLoginDelayMs = 30000;
// A key's failures are forgotten this long after its last one.
inline constexpr qint64 kLoginFailureMemoryMs = 15 * 60 * 1000;
// More attempts of one key waiting at once are refused outright.
inline constexpr int kMaxWaitingLoginAttempts = 8;
// Keys remembered at most; the oldest are forgotten first.
inline constexpr int kMaxLoginKeys = 10000;

struct TLoginLimits {
    int FreeTargetFailures = kFreeLoginFailures;
    int FreeAddressFailures = kFreeAddressLoginFailures;
    // The delay after the first failure beyond the free ones; it doubles up to kMaxLoginDelayMs.
    qint64 FirstDelayMs = kFirstLoginDelayMs;
};

// One attempt: what it tries (a success clears that target's failures on its connection; the
// address's failures stay) and where it comes from, and how it ended.
struct TLoginAttempt {
    QString Target;
    QString Address;
    // For the log: what was tried and from where, never a password.
    QString Description;
    bool Succeeded = false;
    // Why the attempt got no answer (the password check could not run); such an attempt counts
    // as neither a success nor a failure.
    QString Unanswered = {};
    // The connection it came on; empty when the target names its source already.
    QString Connection = {};
};

class TLoginThrottle {
public:
    explicit TLoginThrottle(TLoginLimits limits = {}, const Threading::IClock &clock = Threading::DefaultClock());

    // How many milliseconds the attempt waits before it may run; none when too many attempts of
    // one of its keys are waiting already. Every admitted attempt is finished once.
    std::optional<qint64> Admit(const TLoginAttempt &attempt);
    void Finish(const TLoginAttempt &attempt);

    // The delay the next attempt of a target (on no connection) or from an address would wait.
    qint64 TargetDelay(const QString &target) const;
    qint64 AddressDelay(const QString &address) const;

private:
    struct TKeyState {
        int Failures = 0;
        qint64 LastFailureMs = 0;
        // When the next attempt may run.
        qint64 NextFreeMs = 0;
        int Waiting = 0;
    };

    struct TKey {
        QString Name;
        int FreeFailures;
    };

    qint64 DelayAfter(int failures, int freeFailures) const;
    std::array<TKey, 2> KeysOf(const TLoginAttempt &attempt) const;
    qint64 DelayOf(const TKey &key) const;
    void Forget(qint64 nowMs);

    const TLoginLimits FLimits;
    const Threading::IClock &FClock;
    mutable std::mutex FMutex;
    std::map<QString, TKeyState> FKeys;
};

} // namespace DataServer
