#include "Platform/DataServer/DataServer.Sessions.h"

#include <gtest/gtest.h>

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

class PresenceTest : public ::testing::Test {
protected:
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
    for (int i = 0; i <= kMaxPresencePerSession; ++i) {
        Presence.Beat(7, QStringLiteral("0001"), QStringLiteral("name %1").arg(i), QStringLiteral("WS"), {}, {});
        Clock.Advance(1);
    }
    Presence.Beat(8, QStringLiteral("0001"), QStringLiteral("other"), QStringLiteral("WS"), {}, {});
    const QList<TOnlineUser> online = Presence.Online(QStringLiteral("0001"));
    ASSERT_EQ(online.size(), kMaxPresencePerSession + 1);
    EXPECT_EQ(online.first().UserName, QStringLiteral("name 1"));
    EXPECT_EQ(online.last().UserName, QStringLiteral("other"));
}

} // namespace
} // namespace DataServer
