#include "Platform/DataServer/DataServer.LoginThrottle.h"

#include <gtest/gtest.h>

namespace DataServer {
namespace {

// A clock well away from 0, so that "no failure yet" and "a failure at 0" differ.
constexpr qint64 kStartMs = 1000000;

TLoginAttempt Attempt(const QString &target, const QString &address = QStringLiteral("10.0.0.1"), bool succeeded = false)
{
    return TLoginAttempt{target, address, {}, succeeded};
}

// One attempt: admitted, run after its delay, finished; the delay it was given.
qint64 Try(TLoginThrottle &throttle, Threading::ManualClock &clock, const TLoginAttempt &attempt)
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
    // The next attempt from that address waits however fresh its target.
    EXPECT_GT(Try(throttle, clock, Attempt(QStringLiteral("login:db0003"))), 0);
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
    EXPECT_EQ(Try(throttle, clock, Attempt(QStringLiteral("login:other"), address)), kFirstLoginDelayMs);
    EXPECT_EQ(throttle.AddressDelay(QStringLiteral("192.168.1.8")), 0);
}

TEST(LoginThrottle, AttemptsArrivingTogetherRunOneDelayApartAndTooManyAreRefused)
{
    Threading::ManualClock clock(kStartMs);
    TLoginThrottle throttle({}, clock);
    const QString target = QStringLiteral("login:db0001");
    for (int i = 0; i < kFreeLoginFailures; ++i)
        Try(throttle, clock, Attempt(target));
    for (int i = 0; i < kMaxWaitingLoginAttempts; ++i)
        EXPECT_EQ(throttle.Admit(Attempt(target)), kFirstLoginDelayMs * (i + 1)) << i;
    EXPECT_EQ(throttle.Admit(Attempt(target)), std::nullopt);
    // Once one has run, another may wait.
    throttle.Finish(Attempt(target));
    EXPECT_TRUE(throttle.Admit(Attempt(target)).has_value());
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

} // namespace
} // namespace DataServer
