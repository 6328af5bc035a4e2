#include "Platform/DataServer/DataServer.LoginThrottle.h"

#include <gtest/gtest.h>

#include <iostream>
#include <queue>
#include <vector>

namespace DataServer {
namespace {

// A clock well away from 0, so that "no failure yet" and "a failure at 0" differ.
constexpr qint64 kStartMs = 1000000;

TLoginAttempt Attempt(const QString &target, const QString &address = QStringLiteral("10.0.0.1"), bool succeeded = false)
{
    return TLoginAttempt{target, address, {}, succeeded};
}

// One attempt: admitted, run after its delay, finished; the delay it was given.
qint64 Try(TLoginThrottle &throttle, Threading::ManualClock &clock, TLoginAttempt attempt)
{
    const std::optional<qint64> wait = throttle.Admit(attempt);
    EXPECT_TRUE(wait.has_value());
    clock.Advance(wait.value_or(0));
    throttle.Finish(attempt);
    return wait.value_or(-1);
}

TEST(LoginThrottle, ATargetsDelayStartsAfterTheFreeFailuresDoublesAndStopsAtTheCap)
{
    // The default first delay, and a shorter one a server may be given.
    for (const qint64 firstDelayMs : {kFirstLoginDelayMs, qint64(10)}) {
        SCOPED_TRACE(firstDelayMs);
        Threading::ManualClock clock(kStartMs);
        TLoginLimits limits;
        limits.FirstDelayMs = firstDelayMs;
        TLoginThrottle throttle(limits, clock);
        const QString target = QStringLiteral("login:db0001");
        for (int i = 0; i < kFreeLoginFailures; ++i)
            EXPECT_EQ(Try(throttle, clock, Attempt(target)), 0) << i;
        qint64 expected = firstDelayMs;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(throttle.TargetDelay(target), expected) << i;
            EXPECT_EQ(Try(throttle, clock, Attempt(target)), expected) << i;
            expected = std::min(expected * 2, kMaxLoginDelayMs);
        }
        EXPECT_EQ(throttle.TargetDelay(target), kMaxLoginDelayMs);
        // Another target from another address is not slowed.
        EXPECT_EQ(Try(throttle, clock, Attempt(QStringLiteral("login:db0002"), QStringLiteral("10.0.0.2"), true)), 0);
    }
}

TEST(LoginThrottle, ASuccessClearsItsTargetButNotItsAddress)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({3, 4}, clock);
    const QString target = QStringLiteral("user:0001:2");
    for (int i = 0; i < 4; ++i)
        Try(throttle, clock, Attempt(target));
    EXPECT_EQ(Try(throttle, clock, Attempt(target, QStringLiteral("10.0.0.1"), true)), 2 * kFirstLoginDelayMs);
    EXPECT_EQ(throttle.TargetDelay(target), 0);
    EXPECT_GT(throttle.AddressDelay(QStringLiteral("10.0.0.1")), 0);
    // The address's failures slow only what it failed at: another account from there goes at once.
    EXPECT_EQ(Try(throttle, clock, Attempt(QStringLiteral("login:db0003"))), 0);
}

// A password check that could not run (the database engine was down) tells nothing about the
// password and slows nobody down.
TEST(LoginThrottle, AnUnansweredAttemptCountsNeitherWay)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    const QString target = QStringLiteral("user:0001:1");
    TLoginAttempt unanswered = Attempt(target);
    unanswered.Unanswered = QStringLiteral("the database server cannot be reached");
    for (int i = 0; i < 3 * kFreeLoginFailures; ++i)
        EXPECT_EQ(Try(throttle, clock, unanswered), 0) << i;
    EXPECT_EQ(throttle.TargetDelay(target), 0);
    EXPECT_EQ(throttle.AddressDelay(QStringLiteral("10.0.0.1")), 0);
    // Real failures still count as before.
    for (int i = 0; i < kFreeLoginFailures; ++i)
        Try(throttle, clock, Attempt(target));
    EXPECT_EQ(throttle.TargetDelay(target), kFirstLoginDelayMs);
}

TEST(LoginThrottle, AnAddressTryingManyTargetsIsSlowedAfterItsFreeFailures)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    const QString address = QStringLiteral("192.168.1.7");
    for (int i = 0; i < kFreeAddressLoginFailures; ++i)
        EXPECT_EQ(Try(throttle, clock, Attempt(QStringLiteral("login:db%1").arg(i), address)), 0) << i;
    EXPECT_EQ(throttle.AddressDelay(address), kFirstLoginDelayMs);
    // Each account it failed at waits for the address; one it never tried does not.
    EXPECT_EQ(Try(throttle, clock, Attempt(QStringLiteral("login:db0"), address)), kFirstLoginDelayMs);
    EXPECT_EQ(Try(throttle, clock, Attempt(QStringLiteral("login:other"), address, true)), 0);
    EXPECT_EQ(throttle.AddressDelay(QStringLiteral("192.168.1.8")), 0);
}

TEST(LoginThrottle, AttemptsArrivingTogetherRunOneDelayApartAndTooManyAreRefused)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    const QString target = QStringLiteral("login:db0001");
    for (int i = 0; i < kFreeLoginFailures; ++i)
        Try(throttle, clock, Attempt(target));
    std::vector<TLoginAttempt> waiting(kMaxWaitingLoginAttempts, Attempt(target));
    for (int i = 0; i < kMaxWaitingLoginAttempts; ++i)
        EXPECT_EQ(throttle.Admit(waiting[i]), kFirstLoginDelayMs * (i + 1)) << i;
    TLoginAttempt more = Attempt(target);
    EXPECT_EQ(throttle.Admit(more), std::nullopt);
    // Once one has run, another may wait.
    throttle.Finish(waiting[0]);
    EXPECT_TRUE(throttle.Admit(more).has_value());
}

TEST(LoginThrottle, FailuresAreForgottenAfterTheirMemory)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    const QString target = QStringLiteral("login:db0001");
    for (int i = 0; i < kFreeLoginFailures + 2; ++i)
        Try(throttle, clock, Attempt(target));
    clock.Advance(kLoginFailureMemoryMs - 1);
    EXPECT_EQ(throttle.TargetDelay(target), 0) << "the delay itself has passed";
    EXPECT_EQ(Try(throttle, clock, Attempt(target)), 0);
    // Still remembered: the failure just now is slowed again.
    EXPECT_GT(throttle.TargetDelay(target), 0);
    clock.Advance(kLoginFailureMemoryMs);
    EXPECT_EQ(Try(throttle, clock, Attempt(target)), 0);
    EXPECT_EQ(Try(throttle, clock, Attempt(target)), 0);
}

// An account's failures count over every address: past the free ones and the first few fresh
// addresses, a guess from yet another address waits. An address that logged in to the account
// before goes at once, and its right login clears the account's failures.
TEST(LoginThrottle, AnAccountsFailuresCountOverEveryAddress)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    const QString target = QStringLiteral("user:0001:2");
    const QString own = QStringLiteral("10.0.0.1");
    EXPECT_EQ(Try(throttle, clock, Attempt(target, own, true)), 0);
    auto guesser = [](int i) { return QStringLiteral("10.0.1.%1").arg(i); };
    for (int i = 0; i < kFreeAccountAddresses; ++i)
        EXPECT_EQ(Try(throttle, clock, Attempt(target, guesser(i))), 0) << i;
    const qint64 expected = kFirstLoginDelayMs << (kFreeAccountAddresses - kFreeLoginFailures);
    EXPECT_EQ(throttle.TargetDelay(target), std::min(expected, kMaxLoginDelayMs));
    // A fresh address and an address that failed wait alike.
    TLoginAttempt fresh = Attempt(target, guesser(100));
    EXPECT_GT(throttle.Admit(fresh).value_or(-1), 0);
    TLoginAttempt again = Attempt(target, guesser(0));
    EXPECT_GT(throttle.Admit(again).value_or(-1), 0);
    // The member's own address does not, and its right login clears the account.
    EXPECT_EQ(Try(throttle, clock, Attempt(target, own, true)), 0);
    EXPECT_EQ(throttle.TargetDelay(target), 0);
    throttle.Finish(fresh);
    throttle.Finish(again);
}

// Attempts in flight cost no refusal: only attempts that wait count against the waiting cap, so
// a shop's workstations logging in at once from one address all run at once.
TEST(LoginThrottle, ManyAttemptsAtOnceWithoutFailuresAllRunAtOnce)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    const QString shop = QStringLiteral("192.168.1.1");
    for (int i = 0; i <= kFreeAddressLoginFailures; ++i)
        Try(throttle, clock, Attempt(QStringLiteral("user:0001:%1").arg(100 + i), shop));
    std::vector<TLoginAttempt> attempts;
    for (int i = 0; i < 200; ++i)
        attempts.push_back(Attempt(QStringLiteral("user:0001:%1").arg(i % 10), shop, true));
    for (TLoginAttempt &attempt : attempts)
        EXPECT_EQ(throttle.Admit(attempt), 0);
    for (const TLoginAttempt &attempt : attempts)
        throttle.Finish(attempt);
}

// Guessers on many addresses, each with threads that send their next guess as soon as the last
// is answered (or, refused, 10 s later), as the clock runs: how many guesses at one account are
// answered in that time.
int GuessesAnswered(int addresses, int threadsPerAddress, qint64 periodMs)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    struct TEvent {
        qint64 AtMs;
        int Thread;
        bool Finishes;
        bool operator>(const TEvent &other) const { return AtMs > other.AtMs; }
    };
    std::priority_queue<TEvent, std::vector<TEvent>, std::greater<>> events;
    std::vector<TLoginAttempt> attempts;
    for (int i = 0; i < addresses * threadsPerAddress; ++i) {
        attempts.push_back(Attempt(QStringLiteral("user:0001:7"), QStringLiteral("10.1.%1.1").arg(i / threadsPerAddress)));
        events.push({kStartMs, i, false});
    }
    int answered = 0;
    while (!events.empty() && events.top().AtMs < kStartMs + periodMs) {
        const TEvent event = events.top();
        events.pop();
        clock.Advance(event.AtMs - clock.MonotonicMs());
        TLoginAttempt &attempt = attempts[event.Thread];
        if (event.Finishes) {
            throttle.Finish(attempt);
            ++answered;
            events.push({event.AtMs, event.Thread, false});
        } else if (const std::optional<qint64> wait = throttle.Admit(attempt)) {
            events.push({event.AtMs + *wait, event.Thread, true});
        } else {
            events.push({event.AtMs + 10000, event.Thread, false});
        }
    }
    return answered;
}

// 59 addresses with 2 threads each guess a four-digit PIN: a few hundred guesses an hour, far
// fewer than the 10,000 PINs, and at most 10,000 a day.
TEST(LoginThrottle, GuessersOnManyAddressesAnswerAFewHundredGuessesAnHour)
{
    constexpr qint64 kHourMs = 60 * 60 * 1000;
    const int hour = GuessesAnswered(59, 2, kHourMs);
    EXPECT_LT(hour, 300);
    const int day = GuessesAnswered(59, 2, 24 * kHourMs);
    EXPECT_LE(day, 10000);
    std::cout << "guesses answered: " << hour << " in an hour, " << day << " in a day\n";
}

} // namespace
} // namespace DataServer
