/*
 * Checks how login sessions and the list of online users begin, stay alive and end. A session is
 * opened for a login and a database code, is reached through its token, and can gain further
 * tokens by Refresh until Close, idling or a cap ends it. The fixtures move time by hand with
 * Advance, so limits are tested to the exact millisecond without waiting. Find and Beat count as
 * use and push an expiry further away, so the order of these calls and of the clock steps is part
 * of each scenario.
 */
#include "Platform/DataServer/DataServer.Sessions.h"

#include <gtest/gtest.h>

#include <vector>

namespace DataServer {
namespace {

TEST(Sessions, TokenOpensItsSession)
{
    TSessions sessions;
    const QString token = sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    const auto session = sessions.Find(token);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->DbCode, QStringLiteral("0001"));
    EXPECT_EQ(session->Login, QStringLiteral("db0001"));
    EXPECT_EQ(token.size(), 64);
}

TEST(Sessions, UnknownTokenOpensNothing)
{
    TSessions sessions;
    sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    EXPECT_FALSE(sessions.Find(QStringLiteral("forged")));
    EXPECT_FALSE(sessions.Refresh(QStringLiteral("forged")));
    EXPECT_FALSE(sessions.Close(QStringLiteral("forged")));
}

TEST(Sessions, OverlappingRefreshesKeepEveryTokenValid)
{
    TSessions sessions;
    const QString first = sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    const auto second = sessions.Refresh(first);
    // Refreshes from the first token again although it has just been replaced, as two overlapping
    // requests would. Both calls must succeed and give different tokens.
    const auto third = sessions.Refresh(first);
    ASSERT_TRUE(second && third);
    EXPECT_NE(*second, *third);
    for (const QString &token : {first, *second, *third})
        EXPECT_TRUE(sessions.Find(token));
}

TEST(Sessions, LogoutEndsAllTokensOfTheSessionOnly)
{
    TSessions sessions;
    const QString first = sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    const QString refreshed = *sessions.Refresh(first);
    const QString other = sessions.Open(QStringLiteral("dbCOMM"), QStringLiteral("COMM"));
    EXPECT_TRUE(sessions.Close(refreshed));
    EXPECT_FALSE(sessions.Find(first));
    EXPECT_FALSE(sessions.Find(refreshed));
    EXPECT_TRUE(sessions.Find(other));
}

class SessionLifetimeTest : public ::testing::Test {
protected:
    // Stands before Sessions because members are built in declaration order and Sessions takes the
    // clock in its constructor.
    Threading::ManualClock Clock{1000};
    TSessions Sessions{Clock};
};

// A session that is used stays; one that no request used for the idle time ends with its tokens.
TEST_F(SessionLifetimeTest, AnIdleSessionEnds)
{
    const QString used = Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    const QString idle = Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    // Each round moves half the idle time and uses one of the two sessions. With a timeout of 100
    // the rounds end at 50, 100 and 150: the used session is idle for 50 at most, the other for
    // 150, so it ends.
    for (int i = 0; i < 3; ++i) {
        Clock.Advance(kSessionIdleTimeoutMs / 2);
        EXPECT_TRUE(Sessions.Find(used));
    }
    EXPECT_FALSE(Sessions.Find(idle));
    EXPECT_FALSE(Sessions.Refresh(idle));
    EXPECT_EQ(Sessions.Count(), 1);
}

// A token a refresh replaced works for a short while, then only the newest does.
TEST_F(SessionLifetimeTest, AReplacedTokenEndsAfterItsGrace)
{
    const QString first = Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    const QString second = *Sessions.Refresh(first);
    // Exactly at the end of the grace the replaced token still opens the session; the single
    // millisecond added below ends it, so the limit itself is included.
    Clock.Advance(kReplacedTokenGraceMs);
    EXPECT_TRUE(Sessions.Find(first));
    Clock.Advance(1);
    EXPECT_FALSE(Sessions.Find(first));
    EXPECT_FALSE(Sessions.Refresh(first));
    EXPECT_TRUE(Sessions.Find(second));
    // No grace runs for the newest token. The check holds as long as ten graces fit into the idle
    // time, counted from the Find just above.
    Clock.Advance(kReplacedTokenGraceMs * 10);
    EXPECT_TRUE(Sessions.Find(second));
}

// Past its database's cap the session of that database unused for longest goes, once it is no
// longer in use (used after its login within the last minute); while every one is in use the
// newcomer gets no session.
TEST_F(SessionLifetimeTest, TheCapEndsTheLeastRecentlyUsedSessionNotInUse)
{
    const QString kept = Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    Clock.Advance(1);
    const QString oldest = Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    std::vector<QString> others;
    // Starts at 2 because kept and oldest are already open, so the loop fills the database exactly
    // to its cap: with a cap of 5 it adds 3.
    for (int i = 2; i < kMaxSessionsPerDatabase; ++i)
        others.push_back(Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001")));
    Clock.Advance(1);
    // Each used after its login: all in use.
    EXPECT_TRUE(Sessions.Find(oldest));
    for (const QString &token : others)
        Sessions.Find(token);
    EXPECT_TRUE(Sessions.Find(kept));
    EXPECT_EQ(Sessions.Count(), kMaxSessionsPerDatabase);
    EXPECT_TRUE(Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001")).isEmpty());
    EXPECT_EQ(Sessions.Count(), kMaxSessionsPerDatabase);
    // After a full kSessionInUseMs without use the sessions no longer count as in use. The Find of
    // kept below puts that one back in use, which leaves oldest to go: it was opened and used
    // ahead of the others, though within the same milliseconds.
    Clock.Advance(kSessionInUseMs);
    EXPECT_TRUE(Sessions.Find(kept));
    EXPECT_FALSE(Sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001")).isEmpty());
    EXPECT_EQ(Sessions.Count(), kMaxSessionsPerDatabase);
    EXPECT_TRUE(Sessions.Find(kept));
    EXPECT_FALSE(Sessions.Find(oldest));
}

// A user past their cap of sessions gives up their own least recently used one, never another
// user's.
TEST_F(SessionLifetimeTest, AUsersLoginsPastTheirCapEndTheirOwnOldestSession)
{
    // The 2 is the cap per user. Four logins stay far below both values of 100, so no other cap
    // can interfere.
    TSessions sessions({100, 100, 2}, Clock);
    // Open is given no user, so a session belongs to one only after BindUser, and a user's cap
    // cannot apply earlier. The clock step gives the four logins distinct times: 1000, 1001, 1002
    // and 1003.
    auto login = [&](qint64 userId) {
        const QString token = sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
        TUserContext user;
        user.Bound = true;
        user.UserId = userId;
        EXPECT_TRUE(sessions.BindUser(token, user, QStringLiteral("user")));
        Clock.Advance(1);
        return token;
    };
    const QString other = login(1);
    const QString first = login(2);
    const QString second = login(2);
    const QString third = login(2);
    EXPECT_TRUE(sessions.Find(other));
    EXPECT_FALSE(sessions.Find(first));
    EXPECT_TRUE(sessions.Find(second));
    EXPECT_TRUE(sessions.Find(third));
}

// Past its database's cap a session of that database without a logged-in user goes first, even a
// newer one, once not in use, and no other database's session goes.
TEST_F(SessionLifetimeTest, TheCapEndsASessionWithoutAUserOfTheSameDatabaseFirst)
{
    // The 2 is the cap per database: bound and unbound fill it, and newest is one too many.
    TSessions sessions({4, 2}, Clock);
    const QString other = sessions.Open(QStringLiteral("dbCOMM"), QStringLiteral("COMM"));
    const QString bound = sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    TUserContext user;
    user.Bound = true;
    user.UserId = 1;
    ASSERT_TRUE(sessions.BindUser(bound, user, QStringLiteral("admin")));
    Clock.Advance(1);
    const QString unbound = sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    // Lets both sessions fall out of use, so that the logged-in user decides: unbound is a
    // millisecond newer than bound and still goes.
    Clock.Advance(kSessionInUseMs);
    const QString newest = sessions.Open(QStringLiteral("db0001"), QStringLiteral("0001"));
    EXPECT_TRUE(sessions.Find(bound));
    EXPECT_FALSE(sessions.Find(unbound));
    EXPECT_TRUE(sessions.Find(newest));
    EXPECT_TRUE(sessions.Find(other));
}

class PresenceTest : public ::testing::Test {
protected:
    // The date feeds ConnectedAt, while the time spent online follows from the milliseconds added
    // by Advance.
    Threading::ManualClock Clock{1000, QDateTime(QDate(2024, 3, 5), QTime(10, 0))};
    TPresence Presence{Clock};
};

TEST_F(PresenceTest, BeatShowsTheUserInItsDatabaseOnly)
{
    Presence.Beat(1, QStringLiteral("0001"), QStringLiteral("Анна"), QStringLiteral("WS1"), QStringLiteral("2.0"),
                  QStringLiteral("127.0.0.1"));
    Clock.Advance(5000);
    const QList<TOnlineUser> online = Presence.Online(QStringLiteral("0001"));
    ASSERT_EQ(online.size(), 1);
    EXPECT_EQ(online[0].UserName, QStringLiteral("Анна"));
    EXPECT_EQ(online[0].IpAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(online[0].OnlineSeconds, 5);
    EXPECT_EQ(online[0].ConnectedAt, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    EXPECT_TRUE(Presence.Online(QStringLiteral("0002")).isEmpty());
    EXPECT_EQ(Presence.TotalOnline(), 1);
}

TEST_F(PresenceTest, UserStaysOnlineUntilTheTimeoutAndGoesOneMillisecondLater)
{
    Presence.Beat(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1"), {}, {});
    Clock.Advance(kPresenceTimeoutMs);
    EXPECT_EQ(Presence.Online(QStringLiteral("0001")).size(), 1);
    Clock.Advance(1);
    EXPECT_TRUE(Presence.Online(QStringLiteral("0001")).isEmpty());
}

TEST_F(PresenceTest, HeartbeatKeepsTheUserAndItsFirstArrival)
{
    Presence.Beat(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1"), {}, {});
    Clock.Advance(kPresenceTimeoutMs);
    Presence.Beat(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1"), {}, {});
    Clock.Advance(kPresenceTimeoutMs);
    const QList<TOnlineUser> online = Presence.Online(QStringLiteral("0001"));
    ASSERT_EQ(online.size(), 1);
    // Counted from the first beat: a timeout of 60000 would give 120 seconds, where an entry
    // started anew by the second beat would show 60.
    EXPECT_EQ(online[0].OnlineSeconds, 2 * kPresenceTimeoutMs / 1000);
}

TEST_F(PresenceTest, LeaveRemovesOnlyThatWorkstation)
{
    Presence.Beat(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1"), {}, {});
    Presence.Beat(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS2"), {}, {});
    EXPECT_TRUE(Presence.Leave(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1")));
    const QList<TOnlineUser> online = Presence.Online(QStringLiteral("0001"));
    ASSERT_EQ(online.size(), 1);
    EXPECT_EQ(online[0].Workstation, QStringLiteral("WS2"));
}

TEST_F(PresenceTest, OnlyTheOwningSessionTakesAnEntryOffline)
{
    Presence.Beat(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1"), {}, {});
    // The first argument is the session. Session 2 names the right user and workstation but did
    // not send the beat, so the call returns false and the entry stays.
    EXPECT_FALSE(Presence.Leave(2, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1")));
    EXPECT_EQ(Presence.Online(QStringLiteral("0001")).size(), 1);
    // A later beat of the same user and workstation from another session takes the entry over.
    Presence.Beat(2, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1"), {}, {});
    EXPECT_FALSE(Presence.Leave(1, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1")));
    EXPECT_TRUE(Presence.Leave(2, QStringLiteral("0001"), QStringLiteral("a"), QStringLiteral("WS1")));
    EXPECT_TRUE(Presence.Online(QStringLiteral("0001")).isEmpty());
}

TEST_F(PresenceTest, ASessionKeepsItsNewestEntriesUpToTheLimit)
{
    // Runs once more than the limit, so session 7 loses its oldest entry, "name 0". The clock step
    // gives each beat its own time, which leaves no doubt about which is oldest.
    for (int i = 0; i <= kMaxPresencePerSession; ++i) {
        Presence.Beat(7, QStringLiteral("0001"), QStringLiteral("name %1").arg(i), QStringLiteral("WS"), {}, {});
        Clock.Advance(1);
    }
    Presence.Beat(8, QStringLiteral("0001"), QStringLiteral("other"), QStringLiteral("WS"), {}, {});
    const QList<TOnlineUser> online = Presence.Online(QStringLiteral("0001"));
    // The limit counts per session: a full set for session 7 plus the one entry of session 8.
    ASSERT_EQ(online.size(), kMaxPresencePerSession + 1);
    EXPECT_EQ(online.first().UserName, QStringLiteral("name 1"));
    EXPECT_EQ(online.last().UserName, QStringLiteral("other"));
}

} // namespace
} // namespace DataServer
