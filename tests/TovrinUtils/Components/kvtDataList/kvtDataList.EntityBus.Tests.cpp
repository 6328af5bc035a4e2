/*
 * Checks the bus that tells subscribers which record of which table changed, and the static
 * ApplyChange that copies such a change into another table. The listeners append to one shared
 * log, so its lines show who was called, in what order and with what. The first tests send
 * messages by hand, while the tracker tests have them built from a table's tracked changes. The
 * last group needs no bus: it hands its own messages to ApplyChange and looks at the target's
 * rows, indexes, change tracking and notifications.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using kvtDataListTest::TObserverProbe;

namespace {

// Indexes the names by the enum's value, which needs insert, update and delete to be 0, 1 and 2.
QString ActionName(TkvtChangeAction AAction)
{
    static const char *const names[] = {"insert", "update", "delete"};
    return QString::fromLatin1(names[int(AAction)]);
}

// Logs "name:TABLE:id:action" and can run an action on each message.
class TListener {
public:
    TListener(QString AName, QStringList &ALog) : FName(std::move(AName)), FLog(ALog) {}
    virtual ~TListener() = default;

    // Logs first and runs the action afterwards, so a message sent from within the action is
    // logged after the one that caused it.
    void Changed(const TkvtEntityChangeInfo &AInfo)
    {
        FLog.append(FName + u":"_s + AInfo.TableName + u":"_s + QString::number(AInfo.RecordID) + u":"_s +
                    ActionName(AInfo.Action));
        Last = AInfo;
        if (Action)
            Action(AInfo);
    }
    // Builds a new handler at each call, so unsubscribing works only because the bus matches
    // handlers by object and method.
    TkvtEntityChangeHandler Handler() { return TkvtEntityChangeHandler(this, &TListener::Changed); }

    std::function<void(const TkvtEntityChangeInfo &)> Action;
    TkvtEntityChangeInfo Last;

private:
    QString FName;
    QStringList &FLog;
};

// A subscriber the bus can see being destroyed.
class TFrameListener : public QObject {
public:
    TFrameListener(QStringList &ALog) : FLog(ALog) {}
    void Changed(const TkvtEntityChangeInfo &) { FLog.append(u"frame"_s); }
    TkvtEntityChangeHandler Handler() { return TkvtEntityChangeHandler(this, &TFrameListener::Changed); }

private:
    QStringList &FLog;
};

class EntityBusTest : public ::testing::Test {
protected:
    QStringList FLog;
    TkvtEntityBus FBus;
};

// The second subscription of b neither adds an entry nor moves the first, so b is called once and
// still before a. The table name reaches the handlers in upper case.
TEST_F(EntityBusTest, Subscribe_KeepsOneEntryPerHandlerAndDeliversInOrder)
{
    TListener a(u"a"_s, FLog), b(u"b"_s, FLog);
    FBus.Subscribe(b.Handler());
    FBus.Subscribe(a.Handler());
    FBus.Subscribe(b.Handler());
    EXPECT_EQ(FBus.ListenerCount(), 2);
    TkvtDataList table;
    QObject owner;
    FBus.Notify(u"wo_orders"_s, 42, TkvtChangeAction::caUpdate, &owner, &table);
    EXPECT_EQ(FLog, (QStringList{u"b:WO_ORDERS:42:update"_s, u"a:WO_ORDERS:42:update"_s}));
    EXPECT_EQ(a.Last.SourceOwner, &owner);
    EXPECT_EQ(a.Last.SourceDataList, &table);

    TListener stranger(u"x"_s, FLog);
    FBus.Unsubscribe(stranger.Handler());
    FBus.Unsubscribe(b.Handler());
    EXPECT_EQ(FBus.ListenerCount(), 1);
}

TEST_F(EntityBusTest, Delivery_FollowsSubscriptionsChangedByHandlers)
{
    TListener first(u"first"_s, FLog), second(u"second"_s, FLog), late(u"late"_s, FLog);
    // Changes the subscriptions in the middle of a delivery: second is skipped although it was
    // subscribed when the message was sent, and late has to wait for the next message.
    first.Action = [&](const TkvtEntityChangeInfo &) {
        FBus.Unsubscribe(second.Handler());
        FBus.Subscribe(late.Handler());
    };
    FBus.Subscribe(first.Handler());
    FBus.Subscribe(second.Handler());
    FBus.Notify(u"T"_s, 1, TkvtChangeAction::caInsert, nullptr, nullptr);
    EXPECT_EQ(FLog, (QStringList{u"first:T:1:insert"_s}));
    FLog.clear();
    first.Action = nullptr;
    FBus.Notify(u"T"_s, 2, TkvtChangeAction::caDelete, nullptr, nullptr);
    EXPECT_EQ(FLog, (QStringList{u"first:T:2:delete"_s, u"late:T:2:delete"_s}));
}

// Step by step: a gets 1 and sends 2, then a and b get 2, and only then b gets 1. A later
// subscriber can therefore see the inner message before the outer one.
TEST_F(EntityBusTest, NestedMessage_IsDeliveredCompletelyBeforeTheOuterGoesOn)
{
    TListener a(u"a"_s, FLog), b(u"b"_s, FLog);
    a.Action = [&](const TkvtEntityChangeInfo &AInfo) {
        // The nested message comes back to a as well, so without this condition it would send
        // without end.
        if (AInfo.RecordID == 1)
            FBus.Notify(u"T"_s, 2, TkvtChangeAction::caUpdate, nullptr, nullptr);
    };
    FBus.Subscribe(a.Handler());
    FBus.Subscribe(b.Handler());
    FBus.Notify(u"T"_s, 1, TkvtChangeAction::caUpdate, nullptr, nullptr);
    EXPECT_EQ(FLog, (QStringList{u"a:T:1:update"_s, u"a:T:2:update"_s, u"b:T:2:update"_s, u"b:T:1:update"_s}));
}

TEST_F(EntityBusTest, HandlerException_EndsTheDeliveryAndReachesThePublisher)
{
    TListener a(u"a"_s, FLog), b(u"b"_s, FLog);
    a.Action = [](const TkvtEntityChangeInfo &) { throw std::runtime_error("handler failed"); };
    FBus.Subscribe(a.Handler());
    FBus.Subscribe(b.Handler());
    EXPECT_THROW(FBus.Notify(u"T"_s, 1, TkvtChangeAction::caInsert, nullptr, nullptr), std::runtime_error);
    EXPECT_EQ(FLog, (QStringList{u"a:T:1:insert"_s}));
}

TEST_F(EntityBusTest, DestroyedSubscriber_IsNeverCalled)
{
    auto frame = std::make_unique<TFrameListener>(FLog);
    FBus.Subscribe(frame->Handler());
    // A plain object with an owner that goes first.
    auto tabOwner = std::make_unique<QObject>();
    TListener tab(u"tab"_s, FLog);
    // TListener is no QObject, so the bus cannot notice its end by itself. The owner passed here
    // stands in: its destruction drops the subscription although tab is still alive.
    FBus.Subscribe(tab.Handler(), tabOwner.get());
    EXPECT_EQ(FBus.ListenerCount(), 2);
    frame.reset();
    tabOwner.reset();
    EXPECT_EQ(FBus.ListenerCount(), 0);
    FBus.Notify(u"T"_s, 1, TkvtChangeAction::caInsert, nullptr, nullptr);
    EXPECT_TRUE(FLog.isEmpty());

    // Destroyed during a delivery, by a handler called before it.
    TListener killer(u"killer"_s, FLog);
    auto victim = std::make_unique<TFrameListener>(FLog);
    // Destroys the victim after the delivery has begun but before its turn, so being subscribed
    // when the message was sent is not enough to be called.
    killer.Action = [&](const TkvtEntityChangeInfo &) { victim.reset(); };
    FBus.Subscribe(killer.Handler());
    FBus.Subscribe(victim->Handler());
    FBus.Notify(u"T"_s, 2, TkvtChangeAction::caInsert, nullptr, nullptr);
    EXPECT_EQ(FLog, (QStringList{u"killer:T:2:insert"_s}));
    EXPECT_EQ(FBus.ListenerCount(), 1);
}

// ---- From the change tracker ----

class EntityBusTrackerTest : public EntityBusTest {
protected:
    EntityBusTrackerTest()
    {
        for (qint64 id : {1, 2, 3})
            FTable.Add({u"ID"_s, u"NAME"_s}, {id, u"n"_s + QString::number(id)});
        // Without this the three rows added above would still be tracked and be sent as inserts.
        FTable.AcceptAllChanges();
        FListener.Action = [this](const TkvtEntityChangeInfo &) {
            // Handlers may change the table; the walk is over already.
            FTable.Add();
        };
        FBus.Subscribe(FListener.Handler());
    }

    TkvtDataList FTable;
    TListener FListener{u"l"_s, FLog};
};

// The four changes are an insert with ID 7, an update of 1, a delete of 2 and an insert without
// ID, which is sent as 0. The listener adds one row for each message, which gives 4 + 4 tracked
// records at the end; those additions are not sent in turn.
TEST_F(EntityBusTrackerTest, NotifyFromTracker_OneMessagePerChangedRecord)
{
    FTable.Add({u"ID"_s}, {7});
    FTable.GetItem(0)->SetField(u"NAME"_s, u"changed"_s);
    FTable.Delete(FTable.GetItem(1)->RecNo());
    FTable.Add({u"NAME"_s}, {u"no key"_s});
    QObject tab;
    FBus.NotifyFromTracker(u"wo_items"_s, &tab, &FTable, u"ID"_s);
    FLog.sort();
    EXPECT_EQ(FLog, (QStringList{u"l:WO_ITEMS:0:insert"_s, u"l:WO_ITEMS:1:update"_s, u"l:WO_ITEMS:2:delete"_s,
                                 u"l:WO_ITEMS:7:insert"_s}));
    EXPECT_EQ(FListener.Last.SourceOwner, &tab);
    // The tracker is the caller's business; the handlers' own additions are tracked as usual.
    EXPECT_EQ(FTable.ChangeTracker().GetChangedRecNos().size(), 4 + 4);
}

// Three cases: no table at all, a table without changes, and a change made before tracking was
// switched off.
TEST_F(EntityBusTrackerTest, NotifyFromTracker_SendsNothingWithoutTrackedChanges)
{
    FBus.NotifyFromTracker(u"T"_s, nullptr, nullptr, u"ID"_s);
    FBus.NotifyFromTracker(u"T"_s, nullptr, &FTable, u"ID"_s);
    FTable.GetItem(0)->SetField(u"NAME"_s, u"changed"_s);
    FTable.DisableChangeTracking();
    FBus.NotifyFromTracker(u"T"_s, nullptr, &FTable, u"ID"_s);
    EXPECT_TRUE(FLog.isEmpty());
}

// ---- Copying a change into another table ----

class ApplyChangeTest : public ::testing::Test {
protected:
    // Record 5 of the source has a NOTE column that the target lacks. The probe subscribes last,
    // so it does not count the setup.
    ApplyChangeTest()
    {
        FSource.Add({u"ID"_s, u"NAME"_s, u"QTY"_s, u"NOTE"_s}, {5, u"Five"_s, 50, u"source only"_s});
        FTarget.Add({u"ID"_s, u"NAME"_s, u"QTY"_s}, {4, u"Four"_s, 40});
        FTarget.AcceptAllChanges();
        FTarget.Observers().Subscribe(FProbe.Handler());
    }

    TkvtEntityChangeInfo Info(qint64 AID, TkvtChangeAction AAction, TkvtDataList *ASource)
    {
        return TkvtEntityChangeInfo{u"T"_s, AID, AAction, nullptr, ASource};
    }

    TkvtDataList FSource;
    TkvtDataList FTarget;
    TObserverProbe FProbe;
};

// The target keeps its own columns, so NOTE is dropped on the way. The copied record does not
// count as a change of the target, yet tracking is on again afterwards for the changes that
// follow.
TEST_F(ApplyChangeTest, Insert_AppendsTheRecordWithTheTargetsColumnsUntracked)
{
    TkvtEntityBus::ApplyChange(&FTarget, Info(5, TkvtChangeAction::caInsert, &FSource), u"ID"_s);
    ASSERT_EQ(FTarget.Count(), 2);
    const TkvtDataRecord *added = FTarget.GetItem(1);
    EXPECT_EQ(added->GetInt64(u"ID"_s), 5);
    EXPECT_EQ(added->GetStr(u"NAME"_s), u"Five"_s);
    EXPECT_EQ(added->GetInt(u"QTY"_s), 50);
    EXPECT_EQ(FTarget.GetFieldIndex(u"note"_s), -1);
    EXPECT_FALSE(FTarget.HasChanges());
    EXPECT_TRUE(FTarget.IsChangeTrackingEnabled());
    EXPECT_EQ(FProbe.Calls, 1) << "one notification for the whole insert";
    EXPECT_FALSE(FTarget.EventsSuspended());

    // Again: the record exists now, so it is updated in place.
    FSource.GetItem(0)->SetField(u"QTY"_s, 55);
    TkvtEntityBus::ApplyChange(&FTarget, Info(5, TkvtChangeAction::caInsert, &FSource), u"ID"_s);
    EXPECT_EQ(FTarget.Count(), 2);
    EXPECT_EQ(added->GetInt(u"QTY"_s), 55);
    EXPECT_FALSE(FTarget.HasChanges());
}

// Both indexes exist before the inserts, so the copy has to keep them current. The NOTE of record
// 5 stays behind in the source, so all three target rows, 4, 5 and 6, are found under null.
TEST_F(ApplyChangeTest, Insert_LeavesTheTargetsIndexesCurrent)
{
    FTarget.CreateIndex(u"ID"_s);
    FTarget.CreateIndex(u"NOTE"_s);
    FSource.Add({u"ID"_s, u"NAME"_s}, {6, u"Six"_s});
    for (const qint64 id : {5, 6})
        TkvtEntityBus::ApplyChange(&FTarget, Info(id, TkvtChangeAction::caInsert, &FSource), u"ID"_s);
    ASSERT_EQ(FTarget.Count(), 3);
    EXPECT_EQ(FTarget.FindByFieldFast(u"ID"_s, TFieldValue(qint64(6))), FTarget.GetItem(2));
    // Cells the copy never writes are indexed too.
    EXPECT_EQ(FTarget.FindAllByFieldFast(u"NOTE"_s, TFieldValue()).size(), 3u);
    TkvtEntityBus::ApplyChange(&FTarget, Info(6, TkvtChangeAction::caDelete, nullptr), u"ID"_s);
    EXPECT_EQ(FTarget.FindByFieldFast(u"ID"_s, TFieldValue(qint64(6))), nullptr);
}

TEST_F(ApplyChangeTest, UpdateAndDelete_ActOnExistingRecordsOnly)
{
    FSource.Add({u"ID"_s, u"NAME"_s}, {4, u"Four, renamed"_s});
    TkvtEntityBus::ApplyChange(&FTarget, Info(4, TkvtChangeAction::caUpdate, &FSource), u"ID"_s);
    EXPECT_EQ(FTarget.GetItem(0)->GetStr(u"NAME"_s), u"Four, renamed"_s);
    EXPECT_TRUE(FTarget.GetItem(0)->GetField(u"QTY"_s).IsNull()) << "the source's null is copied too";

    // Record 5 is in the source but not in the target. An update does not become an insert,
    // whereas an insert does become an update when the record exists.
    TkvtEntityBus::ApplyChange(&FTarget, Info(5, TkvtChangeAction::caUpdate, &FSource), u"ID"_s);
    EXPECT_EQ(FTarget.Count(), 1);
    TkvtEntityBus::ApplyChange(&FTarget, Info(9, TkvtChangeAction::caDelete, nullptr), u"ID"_s);
    EXPECT_EQ(FTarget.Count(), 1);
    TkvtEntityBus::ApplyChange(&FTarget, Info(4, TkvtChangeAction::caDelete, nullptr), u"ID"_s);
    EXPECT_EQ(FTarget.Count(), 0);
    EXPECT_FALSE(FTarget.HasChanges());
}

TEST_F(ApplyChangeTest, NothingHappensWithoutATargetOrASourceRecord)
{
    const int records = FSource.Count();
    // Source and target are the same table here, and that alone stops the delete, since record 5
    // does exist.
    TkvtEntityBus::ApplyChange(&FSource, Info(5, TkvtChangeAction::caDelete, &FSource), u"ID"_s);
    EXPECT_EQ(FSource.Count(), records);
    TkvtEntityBus::ApplyChange(nullptr, Info(5, TkvtChangeAction::caInsert, &FSource), u"ID"_s);
    // The source has no record 6, and the next call has no source at all, so there is nothing to
    // copy.
    TkvtEntityBus::ApplyChange(&FTarget, Info(6, TkvtChangeAction::caInsert, &FSource), u"ID"_s);
    TkvtEntityBus::ApplyChange(&FTarget, Info(5, TkvtChangeAction::caInsert, nullptr), u"ID"_s);
    EXPECT_EQ(FTarget.Count(), 1);
    EXPECT_EQ(FProbe.Calls, 0);
}

TEST_F(ApplyChangeTest, CallersSuspensionAndFailuresLeaveTheTargetSound)
{
    // The caller has suspended events and ApplyChange must not resume them: the probe hears
    // nothing until the caller's own ResumeEvents, and then gets one call.
    FTarget.SuspendEvents();
    TkvtEntityBus::ApplyChange(&FTarget, Info(5, TkvtChangeAction::caInsert, &FSource), u"ID"_s);
    EXPECT_TRUE(FTarget.EventsSuspended());
    EXPECT_EQ(FProbe.Calls, 0);
    FTarget.ResumeEvents();
    EXPECT_EQ(FProbe.Calls, 1);

    // Record 5 was inserted above, so the update changes its name and runs this handler, which
    // fails in the middle of the copy. Tracking and the lock must be restored even then.
    FTarget.SetOnFieldChanged([](TkvtDataList *, TkvtDataRecord *, const QString &, const Rtl::TVariant &,
                                 const Rtl::TVariant &) { throw std::runtime_error("handler failed"); });
    FSource.GetItem(0)->SetField(u"NAME"_s, u"Five, renamed"_s);
    EXPECT_THROW(TkvtEntityBus::ApplyChange(&FTarget, Info(5, TkvtChangeAction::caUpdate, &FSource), u"ID"_s),
                 std::runtime_error);
    EXPECT_TRUE(FTarget.IsChangeTrackingEnabled());
    EXPECT_FALSE(FTarget.Lock().IsWriteHeldByCurrentThread());
}

} // namespace
