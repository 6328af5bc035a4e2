/*
 * Runs the heartbeat thread and its manager against a scripted HTTP peer and checks which events
 * reach the main thread, in what order, and what state remains. In the stepped tests the worker
 * sends a heartbeat, queues its events and blocks in the test's own timer; the test waits for that
 * pause, runs the queued calls, compares the log and then releases the next cycle. That order
 * matters, since a comparison made before the pause could miss events still to be queued. The
 * timer's counters live in a shared state under one mutex, so the test can reach them while the
 * heartbeat code owns the timer.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Heartbeat.h"

#include "kvtClient.IndyHttp.TestPeer.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

using namespace IndyHttpTest;
using ThreadingTest::TGate;
using ThreadingTest::TTestThread;

namespace {

// One hour, or 3,600,000 ms, so that no second heartbeat falls due by itself while a test runs.
constexpr int kHourMs = 3600 * 1000;

// The pause between heartbeats, stepped by the test: each Release lets one more cycle run.
class TSteppedTimer final : public IHeartbeatTimer {
public:
    // Pauses and Releases are running totals, not flags, so a release given before the thread
    // reaches its pause is not lost: with Releases already 1, the first pause passes at once. All
    // members are read and written under Mutex.
    struct TState {
        std::mutex Mutex;
        std::condition_variable Changed;
        int Pauses = 0;
        int Releases = 0;
        bool Cancelled = false;

        // The thread has reached its ACount-th pause, so that cycle's notifications are queued.
        bool WaitForPause(int ACount)
        {
            // The wait is bounded and returns false on time-out, so a stuck thread fails the test
            // instead of hanging it. The test is for at least ACount, because the thread may
            // already be further on.
            std::unique_lock lock(Mutex);
            return Changed.wait_for(lock, std::chrono::milliseconds(ThreadingTest::kWaitMs),
                                    [&] { return Pauses >= ACount; });
        }
        void Release()
        {
            std::lock_guard lock(Mutex);
            ++Releases;
            Changed.notify_all();
        }
    };

    explicit TSteppedTimer(std::shared_ptr<TState> AState) : FState(std::move(AState)) {}

    void Wait(int) override
    {
        std::unique_lock lock(FState->Mutex);
        // The pause takes its number under the lock and ends when Releases reaches that number.
        // The second pause needs two releases, so the one that ended the first cannot end it too.
        const int pause = ++FState->Pauses;
        FState->Changed.notify_all();
        // There is no time-out here: without a release or a cancel the thread stays blocked.
        FState->Changed.wait(lock, [&] { return FState->Cancelled || FState->Releases >= pause; });
    }

    void Cancel() override
    {
        std::lock_guard lock(FState->Mutex);
        // Nothing clears this flag, so later waits on the same state return at once as well.
        FState->Cancelled = true;
        FState->Changed.notify_all();
    }

private:
    std::shared_ptr<TState> FState;
};

THeartbeatHooks SteppedHooks(const std::shared_ptr<TSteppedTimer::TState> &AState, Threading::IClock *AClock = nullptr)
{
    THeartbeatHooks hooks;
    hooks.Clock = AClock;
    // The factory holds the state by shared pointer, and each timer it makes goes on counting in
    // that same state. A test that restarts the heartbeat must therefore expect the next pause
    // number, not 1 again.
    hooks.MakeTimer = [AState] { return std::make_unique<TSteppedTimer>(AState); };
    return hooks;
}

void RunQueuedCalls()
{
    // Repeats while a pass returns true, so that calls queued by other calls are run too.
    while (Threading::ProcessPendingCalls()) {
    }
}

// AMembers is pasted between two commas, so it needs at least one JSON member and no comma of its
// own at either end; an empty text would break the JSON. Tests with nothing to say pass an empty
// broadcastMessage for this reason. The counts stay 1 and 3 whatever AUsers holds.
QByteArray Beat(const char *AMembers, const char *AUsers = R"([{"userName":"ivan"}])")
{
    return HttpReply(200, QByteArray(R"({"success":true,"onlineCount":1,"totalOnline":3,)") + AMembers
                              + R"(,"onlineUsers":)" + AUsers + "}");
}

// Every event of a thread or manager as one line, in the order the main thread saw them.
struct TEventLog {
    QStringList Lines;
    bool OffMainThread = false;
    QObject *LastSender = nullptr;

    void Add(QObject *ASender, const QString &ALine)
    {
        // Accumulated with or, so a single call from another thread stays recorded after later
        // calls on the main thread.
        OffMainThread |= !Threading::IsMainThread();
        LastSender = ASender;
        Lines << ALine;
    }

    // Empties the log while handing it over, so each comparison sees only the events since the
    // last one.
    QStringList Take() { return std::exchange(Lines, {}); }

    // The handlers keep a pointer to this log, so it must exist whenever one of them runs.
    THeartbeatEvents Events()
    {
        THeartbeatEvents e;
        e.OnConnected = [this](QObject *s) { Add(s, QStringLiteral("connected")); };
        e.OnDisconnected = [this](QObject *s) { Add(s, QStringLiteral("disconnected")); };
        e.OnError = [this](QObject *s, const QString &t) { Add(s, QStringLiteral("error ") + t); };
        e.OnOnlineUsersChanged = [this](QObject *s, const TOnlineUserList &u) {
            QStringList names;
            for (const TOnlineUserInfo &user : u)
                names << user.UserName;
            // An empty list gives "users " with the trailing space, which is what the manager test
            // expects after a stop.
            Add(s, QStringLiteral("users ") + names.join(u','));
        };
        e.OnHeartbeatResult = [this](QObject *s, const THeartbeatResult &r) {
            Add(s, QStringLiteral("result %1").arg(r.TotalOnline));
        };
        e.OnServerShutdown = [this](QObject *s, const QString &t) { Add(s, QStringLiteral("shutdown ") + t); };
        e.OnBroadcastMessage = [this](QObject *s, const QString &t) { Add(s, QStringLiteral("broadcast ") + t); };
        e.OnPersonalMessage = [this](QObject *s, const QString &t) { Add(s, QStringLiteral("personal ") + t); };
        return e;
    }
};

struct TCycle {
    const char *Name;
    QByteArray Reply;
    QStringList Expected;
    // Run on the main thread before the cycle.
    std::function<void(THeartbeatThread &)> Before = nullptr;
};

// One scripted reply per cycle; each cycle's events are checked before the next one runs.
TEST(HeartbeatThread, PassesOnEachCycleWhatTheRulesSay)
{
    const QStringList beat{QStringLiteral("users ivan"), QStringLiteral("result 3")};
    // The rows build on each other, so moving or inserting one changes what later rows expect. The
    // broadcast b1 is reported in the first row and silent in the second; b2 is reported in the
    // third. The empty text in the fourth does not replace b2 as the remembered one, so b2 is
    // still silent in the seventh, even after a disconnect.
    const std::vector<TCycle> cycles{
        {"FirstSuccessConnects", Beat(R"("broadcastMessage":"b1","personalMessage":"p")"),
         QStringList{"connected"} + beat + QStringList{"broadcast b1", "personal p"}},
        {"SameBroadcastOnceButPersonalAgain", Beat(R"("broadcastMessage":"b1","personalMessage":"p")"),
         beat + QStringList{"personal p"}},
        {"ShutdownAndNewBroadcast", Beat(R"("serverShuttingDown":true,"serverMessage":"bye","broadcastMessage":"b2")"),
         beat + QStringList{"shutdown bye", "broadcast b2"}},
        {"ShutdownOnceAndEmptyBroadcastSilent", Beat(R"("serverShuttingDown":true,"broadcastMessage":"")"), beat},
        {"FailureDisconnects", HttpReply(200, R"({"success":false,"error":"down"})"),
         {"disconnected", "error down"}},
        {"SecondFailureOnlyErrors", HttpReply(200, R"({"success":false,"error":"down"})"), {"error down"}},
        {"EmptyBroadcastKeptTheLastOne", Beat(R"("broadcastMessage":"b2")"), QStringList{"connected"} + beat},
        {"ResetsPassTheSameTextsAgain", Beat(R"("serverShuttingDown":true,"serverMessage":"bye","broadcastMessage":"b2")"),
         beat + QStringList{"shutdown bye", "broadcast b2"},
         [](THeartbeatThread &t) {
             t.ResetBroadcastMessage();
             t.ResetShutdownNotification();
         }},
        {"ReplyWithoutOnlineUsersIsAnErrorOnly", HttpReply(200, R"({"success":true,"onlineCount":5})"),
         {"error Invalid server reply: \"onlineUsers\" is missing"}},
    };
    TScriptedPeer peer([&](TPeerConnection &c) {
        // The connection index picks the row, which relies on the n-th heartbeat being the n-th
        // connection. A request beyond the table gets a 500 reply.
        c.Write(size_t(c.Index()) < cycles.size() ? cycles[size_t(c.Index())].Reply : HttpReply(500, ""));
    });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    auto steps = std::make_shared<TSteppedTimer::TState>();
    // Nothing advances this clock, so the time of the last heartbeat can be compared exactly at
    // the end.
    Threading::ManualClock clock(0, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
    TEventLog log;
    THeartbeatThread thread(&client, kHourMs, SteppedHooks(steps, &clock));
    thread.SetEvents(log.Events());
    thread.Start();
    for (size_t i = 0; i < cycles.size(); ++i) {
        const TCycle &cycle = cycles[i];
        // From the second row on, the thread is held in its pause here, so what Before changes is
        // in place before the next request goes out.
        if (cycle.Before)
            cycle.Before(thread);
        // The first heartbeat goes out at once; each later one after the test's release.
        if (i > 0)
            steps->Release();
        // Rows count from 0 and pauses from 1: row 2 ends at pause 3, after two releases.
        ASSERT_TRUE(steps->WaitForPause(int(i) + 1)) << cycle.Name;
        RunQueuedCalls();
        EXPECT_EQ(log.Take(), cycle.Expected) << cycle.Name;
    }
    EXPECT_FALSE(log.OffMainThread);
    EXPECT_EQ(log.LastSender, &thread);
    // The failed read of the last reply changed neither the connection nor the list.
    EXPECT_TRUE(thread.IsConnected());
    EXPECT_EQ(thread.GetOnlineCount(), 1);
    EXPECT_EQ(thread.GetTotalOnline(), 3);
    // The reply lists "ivan", so the lookup has to ignore case.
    EXPECT_TRUE(thread.IsUserOnline(QStringLiteral("IVAN")));
    EXPECT_FALSE(thread.LastError().isEmpty());
    EXPECT_EQ(thread.LastHeartbeatTime(), Rtl::TDateTime::FromQDateTime(clock.Now()));
    thread.StopAndWait();
    EXPECT_FALSE(thread.IsConnected());
    EXPECT_TRUE(thread.GetOnlineUsers().empty());
    EXPECT_EQ(thread.GetTotalOnline(), 0);
    RunQueuedCalls();
    EXPECT_TRUE(log.Lines.isEmpty()) << "stopping notifies nothing";
}

TEST(HeartbeatThread, SendsTheIdentityAndCustomData)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(Beat(R"("broadcastMessage":"")")); });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    client.SetWorkstation(QStringLiteral("WS-7"));
    auto steps = std::make_shared<TSteppedTimer::TState>();
    THeartbeatThread thread(&client, kHourMs, SteppedHooks(steps));
    thread.SetCustomData(QStringLiteral("tab=2"));
    thread.Start();
    // The heartbeat must be complete before the stop, since a stop during an exchange aborts it.
    ASSERT_TRUE(steps->WaitForPause(1));
    // No release was given, so the stop has to cancel the stepped timer to get the thread out of
    // its pause.
    thread.StopAndWait();
    ASSERT_EQ(peer.Requests().size(), 1u);
    const QByteArray body = peer.Requests()[0].Body;
    EXPECT_EQ(peer.Requests()[0].Target, "/api/heartbeat");
    // Compares raw JSON text, so the order of these members and the lack of spaces count too.
    EXPECT_TRUE(body.contains(R"("user":"ivan","db":"0001","workstation":"WS-7")")) << body.toStdString();
    EXPECT_TRUE(body.contains(R"("customData":"tab=2")")) << body.toStdString();
}

// The real pause: a stop ends it at once, although the interval is an hour.
TEST(HeartbeatThread, StopDuringTheWaitReturnsAtOnce)
{
    TGate beaten;
    TScriptedPeer peer([&](TPeerConnection &c) {
        c.Write(Beat(R"("broadcastMessage":"")"));
        beaten.Open();
    });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    THeartbeatThread thread(&client, kHourMs);
    thread.Start();
    ASSERT_TRUE(beaten.Wait());
    // The stop runs on a thread of its own, so that one that hangs shows up as a failed wait and
    // does not block this line.
    TTestThread stopper([&] { thread.StopAndWait(); });
    EXPECT_TRUE(stopper.WaitFinished());
    EXPECT_TRUE(thread.IsFinished());
}

// An exchange in flight is aborted, not retried, and its cycle reports nothing.
TEST(HeartbeatThread, StopDuringAnExchangeAbortsItWithoutRetry)
{
    TGate asked;
    TScriptedPeer peer([&](TPeerConnection &c) {
        // Opened once the peer has the request. No reply follows and the peer holds the connection
        // until the client closes it, so only the stop can end the exchange.
        asked.Open();
        c.WaitForClientClose();
    });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    TEventLog log;
    THeartbeatThread thread(&client, kHourMs);
    thread.SetEvents(log.Events());
    thread.Start();
    ASSERT_TRUE(asked.Wait());
    TTestThread stopper([&] { thread.StopAndWait(); });
    ASSERT_TRUE(stopper.WaitFinished());
    RunQueuedCalls();
    EXPECT_EQ(peer.Requests().size(), 1u);
    EXPECT_TRUE(log.Lines.isEmpty()) << log.Lines.join(u'|').toStdString();
    // An aborted exchange is not recorded as a failed heartbeat.
    EXPECT_TRUE(thread.LastError().isEmpty());
}

TEST(HeartbeatThread, NeverStartedThreadStopsWithoutSending)
{
    TScriptedPeer peer([](TPeerConnection &c) { c.Write(Beat(R"("broadcastMessage":"")")); });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    THeartbeatThread thread(&client, kHourMs);
    // A stop before the start is final: the later Start finishes the thread without a request.
    thread.StopAndWait();
    thread.Start();
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_TRUE(peer.Requests().empty());
}

// ---- Manager ----

TEST(HeartbeatManager, StopDisconnectsAndTheNextStartRunsAFreshThread)
{
    TGate secondBeatMayAnswer;
    TScriptedPeer peer([&](TPeerConnection &c) {
        const QByteArray target = c.Request().Target;
        if (target == "/api/health") {
            c.Write(HttpReply(200, R"({"success":true})"));
        } else if (target == "/api/disconnect") {
            c.Write(HttpReply(200, R"({"success":true})"));
        } else {
            // The first heartbeat is connection 0 and is answered at once. Heartbeats on later
            // connections wait for the gate, which lets the test look at the restarted manager
            // before a reply fills it.
            if (c.Index() > 0)
                secondBeatMayAnswer.Wait();
            c.Write(Beat(R"("broadcastMessage":"")", R"([{"userName":"ivan"},{"userName":"olga"}])"));
        }
    });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    auto steps = std::make_shared<TSteppedTimer::TState>();
    THeartbeatManager manager(&client, false);
    manager.SetHooks(SteppedHooks(steps));
    TEventLog log;
    // Only this handler is set, so the log holds nothing but user lists.
    manager.SetOnOnlineUsersChanged(log.Events().OnOnlineUsersChanged);
    EXPECT_FALSE(manager.IsActive());

    manager.Start();
    // A second Start while active changes nothing; the list of targets below holds a single
    // heartbeat.
    manager.Start();
    ASSERT_TRUE(steps->WaitForPause(1));
    RunQueuedCalls();
    EXPECT_TRUE(manager.IsActive());
    EXPECT_TRUE(manager.IsConnected());
    EXPECT_EQ(manager.OnlineUsers().size(), 2u);
    EXPECT_TRUE(manager.IsUserOnline(QStringLiteral("Olga")));
    EXPECT_EQ(log.Take(), QStringList{"users ivan,olga"});
    EXPECT_EQ(log.LastSender, manager.Thread());

    manager.Stop();
    EXPECT_FALSE(manager.IsActive());
    // The queue is not run by the test here: the event for the emptied list has arrived by the
    // time Stop returns, and its sender is null instead of the thread.
    EXPECT_EQ(log.Take(), QStringList{"users "});
    EXPECT_EQ(log.LastSender, nullptr);
    std::vector<QByteArray> targets;
    for (const TPeerRequest &r : peer.Requests())
        targets.push_back(r.Target);
    // The first stop adds a health request and then the disconnect, in this order.
    EXPECT_EQ(targets, (std::vector<QByteArray>{"/api/heartbeat", "/api/health", "/api/disconnect"}));

    manager.Start();
    EXPECT_TRUE(manager.IsActive());
    // The new thread starts with an empty list, not with the users of the previous one. The gate
    // is still closed, so no reply can interfere.
    EXPECT_TRUE(manager.OnlineUsers().empty());
    secondBeatMayAnswer.Open();
    // The new thread's first pause is number 2, because the count runs on in the shared state.
    ASSERT_TRUE(steps->WaitForPause(2));
    EXPECT_EQ(manager.OnlineCount(), 1);
}

TEST(HeartbeatManager, NotificationsOfADestroyedManagerAreDropped)
{
    TScriptedPeer peer([](TPeerConnection &c) {
        // Requests other than the heartbeat get 503, so the manager is destroyed while the server
        // refuses them.
        c.Write(c.Request().Target == "/api/heartbeat" ? Beat(R"("broadcastMessage":"b")") : HttpReply(503, ""));
    });
    TIndySQLClient client(peer.Url(), QStringLiteral("ivan"), QStringLiteral("0001"));
    auto steps = std::make_shared<TSteppedTimer::TState>();
    TEventLog log;
    {
        THeartbeatManager manager(&client, false);
        manager.SetHooks(SteppedHooks(steps));
        manager.SetOnConnected(log.Events().OnConnected);
        manager.SetOnBroadcastMessage(log.Events().OnBroadcastMessage);
        manager.Start();
        // At this point the events are queued but not yet run. Leaving the block destroys the
        // manager first, and only then does the test run the queue.
        ASSERT_TRUE(steps->WaitForPause(1));
    }
    RunQueuedCalls();
    EXPECT_TRUE(log.Lines.isEmpty()) << log.Lines.join(u'|').toStdString();
}

TEST(HeartbeatManager, OwnTransportComesFromTheAddress)
{
    // A scheme other than HTTP is rejected in the constructor, before there is any client.
    EXPECT_THROW(THeartbeatManager(QStringLiteral("ftp://x"), QString(), QString()), Rtl::EArgumentException);
    THeartbeatManager manager(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("ivan"), QStringLiteral("0001"));
    ASSERT_TRUE(manager.Client());
    // The trailing slash of the address is dropped.
    EXPECT_EQ(manager.Client()->BaseUrl(), QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(manager.IntervalMs(), THeartbeatThread::kDefaultIntervalMs);
}

} // namespace
