/*
 * Exercises a list of change handlers that are notified newest first and stay well-defined while
 * the list changes under a running notification. Two kinds of probe stand in for real subscribers:
 * one counts calls and can run an action inside its callback, the other appends its name to a log
 * shared with other probes, which makes the order visible. Each test builds its own list,
 * subscribes, notifies and then reads the counters or the log.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observers.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using kvtDataListTest::TObserverProbe;

namespace {

// Writes its name into a shared log when notified.
class TNamedProbe {
public:
    // Keeps a reference to the log, so the log has to outlive the probe; the tests declare it
    // first.
    TNamedProbe(QString AName, QStringList &ALog) : FName(std::move(AName)), FLog(ALog) {}
    void Changed(QObject *) { FLog.append(FName); }
    void Other(QObject *) { FLog.append(FName + QStringLiteral("!")); }

private:
    QString FName;
    QStringList &FLog;
};

TEST(Observers, Subscribe_SameObjectAndMethodIsKeptOnce)
{
    QObject owner;
    TkvtDataListObservers observers(&owner);
    TObserverProbe probe;
    observers.Subscribe(probe.Handler());
    observers.Subscribe(probe.Handler());
    EXPECT_EQ(observers.SubscriberCount(), 1);
    observers.NotifyAll();
    EXPECT_EQ(probe.Calls, 1);
    EXPECT_EQ(probe.LastSender, &owner);
}

TEST(Observers, Subscribe_SameObjectWithAnotherMethodIsAnotherHandler)
{
    QStringList log;
    TNamedProbe probe(QStringLiteral("A"), log);
    TkvtDataListObservers observers(nullptr);
    observers.Subscribe(TkvtDataChangeEvent(&probe, &TNamedProbe::Changed));
    observers.Subscribe(TkvtDataChangeEvent(&probe, &TNamedProbe::Other));
    observers.NotifyAll();
    // A handler is identified by object and method together, so the same probe is called twice.
    // Other was subscribed second and runs first, hence "A!" before "A".
    EXPECT_EQ(log, (QStringList{QStringLiteral("A!"), QStringLiteral("A")}));
}

TEST(Observers, Unsubscribe_OfAHandlerNeverSubscribedDoesNothing)
{
    TkvtDataListObservers observers(nullptr);
    TObserverProbe subscribed;
    TObserverProbe stranger;
    observers.Subscribe(subscribed.Handler());
    observers.Unsubscribe(stranger.Handler());
    EXPECT_TRUE(observers.HasSubscribers());
    observers.Unsubscribe(subscribed.Handler());
    EXPECT_FALSE(observers.HasSubscribers());
}

TEST(Observers, NotifyAll_CallsFromTheLastSubscribedToTheFirst)
{
    QStringList log;
    TNamedProbe a(QStringLiteral("A"), log), b(QStringLiteral("B"), log), c(QStringLiteral("C"), log);
    TkvtDataListObservers observers(nullptr);
    for (TNamedProbe *probe : {&a, &b, &c})
        observers.Subscribe(TkvtDataChangeEvent(probe, &TNamedProbe::Changed));
    observers.NotifyAll();
    EXPECT_EQ(log, (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));
}

TEST(Observers, NotifyAll_HandlerThatUnsubscribesItselfDoesNotStopTheOthers)
{
    TkvtDataListObservers observers(nullptr);
    TObserverProbe first, leaving, last;
    // Runs inside NotifyAll, so the list shrinks while it is being walked.
    leaving.Action = [&] { observers.Unsubscribe(leaving.Handler()); };
    observers.Subscribe(first.Handler());
    observers.Subscribe(leaving.Handler());
    observers.Subscribe(last.Handler());
    observers.NotifyAll();
    observers.NotifyAll();
    // The first pass calls last, leaving and first; the second finds only last and first. That
    // gives 2, 1 and 2 calls, and a walk that lost its place after the removal would miss "first".
    EXPECT_EQ(first.Calls, 2);
    EXPECT_EQ(leaving.Calls, 1);
    EXPECT_EQ(last.Calls, 2);
    EXPECT_EQ(observers.SubscriberCount(), 2);
}

TEST(Observers, NotifyAll_HandlerUnsubscribedByAnEarlierOneIsNotCalled)
{
    TkvtDataListObservers observers(nullptr);
    TObserverProbe first, removed, last;
    observers.Subscribe(first.Handler());
    observers.Subscribe(removed.Handler());
    observers.Subscribe(last.Handler());
    // The walk goes from the last to the first, so "last" runs before "removed".
    last.Action = [&] { observers.Unsubscribe(removed.Handler()); };
    observers.NotifyAll();
    EXPECT_EQ(last.Calls, 1);
    EXPECT_EQ(removed.Calls, 0);
    EXPECT_EQ(first.Calls, 1);

    // Subscribed last, this probe is called first and empties the list at once. The counters of
    // last and first therefore stay at the 1 they reached in the previous pass.
    TObserverProbe clearing;
    observers.Subscribe(clearing.Handler());
    clearing.Action = [&] { observers.Clear(); };
    observers.NotifyAll();
    EXPECT_EQ(clearing.Calls, 1);
    EXPECT_EQ(last.Calls, 1);
    EXPECT_EQ(first.Calls, 1);
}

TEST(Observers, Lifetime_ExpiresWithTheObject)
{
    // A weak pointer does not prolong what it watches, so the check inside the block shows that
    // the list itself keeps the token alive, and the one after it that the token ends with the
    // list.
    std::weak_ptr<const void> lifetime;
    {
        TkvtDataListObservers observers(nullptr);
        lifetime = observers.Lifetime();
        EXPECT_FALSE(lifetime.expired());
    }
    EXPECT_TRUE(lifetime.expired());
}

TEST(Observers, Clear_RemovesEveryHandler)
{
    TkvtDataListObservers observers(nullptr);
    TObserverProbe probe;
    observers.Subscribe(probe.Handler());
    observers.Clear();
    observers.NotifyAll();
    EXPECT_EQ(probe.Calls, 0);
    EXPECT_EQ(observers.SubscriberCount(), 0);
}

} // namespace
