#pragma once

#include "Platform/Threading/Threading.Clock.h"

#include <QString>
#include <QSet>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>

// Slows down password guessing. Failures are counted per account (a database login, a user of a
// firm database) over every address and connection, per address, and per account and address.
// Past an account's few free failures, further attempts at it wait, longer after each failure, up
// to a cap: a delay, never a refusal, for an address that logged in to the account earlier and has
// not failed at it since, and for the first few other addresses, so that a stranger's guesses lock
// no staff member out. Past an address's free failures, its attempts at the accounts it has failed
// at wait as well; a right login of another account from there never waits for them, nor for the
// count of attempts in flight. Safe from several threads.
namespace DataServer {

// Failures of one account (a login, or one user of a firm database) that cost no delay.
inline constexpr int kFreeLoginFailures = 3;
// Failures from one address that cost no delay: many users may work behind one address.
inline constexpr int kFreeAddressLoginFailures = 20;
// Addresses that may try an account without its delay while it has failures: past them, only an
// address that logged in to it earlier and has not failed since goes without.
inline constexpr int kFreeAccountAddresses = 8;
// The delay after the first failure beyond those; it doubles with every further one.
inline constexpr qint64 kFirstLoginDelayMs = 1000;
inline constexpr qint64 kMaxLoginDelayMs = 30000;
// A key's failures are forgotten this long after its last one.
inline constexpr qint64 kLoginFailureMemoryMs = 15 * 60 * 1000;
// An address that logged in to an account is remembered this long after its last attempt.
inline constexpr qint64 kLoginTrustMemoryMs = 24 * 60 * 60 * 1000;
// More attempts of one key waiting at once are refused outright.
inline constexpr int kMaxWaitingLoginAttempts = 8;
// Keys remembered at most; the oldest are forgotten first.
inline constexpr int kMaxLoginKeys = 10000;

struct TLoginLimits {
    int FreeTargetFailures = kFreeLoginFailures;
    int FreeAddressFailures = kFreeAddressLoginFailures;
    // The delay after the first failure beyond the free ones; it doubles up to kMaxLoginDelayMs.
    qint64 FirstDelayMs = kFirstLoginDelayMs;
    int FreeAccountAddresses = kFreeAccountAddresses;
};

// One attempt: the account it tries (a success clears that account's failures; the address's
// failures stay) and where it comes from, and how it ended.
struct TLoginAttempt {
    QString Target;
    QString Address;
    // For the log: what was tried and from where, never a password.
    QString Description;
    bool Succeeded = false;
    // Why the attempt got no answer (the password check could not run); such an attempt counts
    // as neither a success nor a failure.
    QString Unanswered = {};
    // The keys it waits on, set by Admit.
    QStringList Waits = {};
};

class TLoginThrottle {
public:
    explicit TLoginThrottle(TLoginLimits limits = {}, const Threading::IClock &clock = Threading::DefaultClock());

    // How many milliseconds the attempt waits before it may run; none when too many attempts of
    // one of the keys it waits on are waiting already. Every admitted attempt is finished once.
    std::optional<qint64> Admit(TLoginAttempt &attempt);
    void Finish(const TLoginAttempt &attempt);

    // The delay the next attempt at an account (from an address that has failed at it) or from an
    // address (at an account it has failed at) would wait.
    qint64 TargetDelay(const QString &target) const;
    qint64 AddressDelay(const QString &address) const;

private:
    struct TKeyState {
        int Failures = 0;
        qint64 LastFailureMs = 0;
        qint64 LastSeenMs = 0;
        // When the next attempt may run.
        qint64 NextFreeMs = 0;
        int Waiting = 0;
        // Of an account and address: a right login came from there, and no failure since.
        bool Trusted = false;
        // Of an account: the addresses that tried it without trust since its last right login.
        QSet<QString> Sources;
    };

    qint64 DelayAfter(int failures, int freeFailures) const;
    qint64 DelayOf(const QString &key, int freeFailures) const;
    void Forget(qint64 nowMs);

    const TLoginLimits FLimits;
    const Threading::IClock &FClock;
    mutable std::mutex FMutex;
    std::map<QString, TKeyState> FKeys;
};

} // namespace DataServer
