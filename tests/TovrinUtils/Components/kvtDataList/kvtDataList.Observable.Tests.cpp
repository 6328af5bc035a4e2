/*
 * Checks the observable attached to a table, which turns the table's own events into typed ones
 * and passes them to subscriptions filtered by kind, field, record or callable. Events can be
 * throttled, lost while paused or queued in a batch before they reach a handler. Computed values
 * and reactions are built on the same stream. The observable hooks into the handlers the table has
 * when it is created, still calls them, and puts them back when it is freed. A manual clock
 * supplies the time, so timestamps and throttling are exact.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observable.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

// The enum value is the index into the table, so the names must stay in the order of
// TObservableEventType and a new kind needs its name at the matching place.
QString KindName(TObservableEventType AType)
{
    static const char *const names[] = {"Added",   "Deleted",      "Modified",    "Field",
                                        "Cleared", "Loaded", "BeforeChange", "AfterChange", "Any"};
    return QString::fromLatin1(names[int(AType)]);
}

// Every delivered event as "Kind", "Kind:field" or "Kind#index".
QString Describe(const TObservableEvent &AEvent)
{
    QString text = KindName(AEvent.EventType);
    if (!AEvent.FieldName.isEmpty())
        text += u":"_s + AEvent.FieldName;
    // A negative index means the event concerns no record. Events from the table show the first
    // record as #1, whereas Notify() takes a zero-based position.
    if (AEvent.RecordIndex >= 0)
        text += u"#"_s + QString::number(AEvent.RecordIndex);
    return text;
}

class ObservableTest : public ::testing::Test {
protected:
    // The clock is installed before the observable exists, so no event is stamped with the real
    // time.
    ObservableTest()
    {
        FPreviousClock = Threading::SetDefaultClock(&FClock);
        FRecord = FTable.Add({u"ID"_s, u"PRICE"_s, u"QTY"_s}, {1, 10.0, 2});
        FObservable = GetDataListObservable(&FTable);
    }
    // The observable goes first, while its table still exists, and the default clock is put back
    // before the FClock member is destroyed.
    ~ObservableTest() override
    {
        FreeDataListObservable(&FTable);
        Threading::SetDefaultClock(FPreviousClock);
    }

    // The handler holds a reference to ALog, so the list has to live as long as events can still
    // be delivered to it.
    TObservableHandler Logger(QStringList &ALog)
    {
        return [&ALog](const TObservableEvent &AEvent) { ALog.append(Describe(AEvent)); };
    }

    TClientFormatScope FFormat{u','};
    Threading::ManualClock FClock;
    Threading::IClock *FPreviousClock = nullptr;
    TkvtDataList FTable;
    TkvtDataRecord *FRecord = nullptr;
    TkvtObservable *FObservable = nullptr;
};

TEST_F(ObservableTest, SubscriptionIDs_CountFromOneAndAreNeverReused)
{
    const auto noop = [](const TObservableEvent &) {};
    // Every way of subscribing draws from one counter. Neither Unsubscribe nor UnsubscribeAll sets
    // it back, so an old ID cannot come to mean a newer subscription.
    EXPECT_EQ(FObservable->Subscribe({TObservableEventType::oetAny}, noop), 1);
    EXPECT_EQ(FObservable->SubscribeAll(noop), 2);
    FObservable->Unsubscribe(1);
    // An unknown ID is ignored.
    FObservable->Unsubscribe(42);
    EXPECT_FALSE(FObservable->IsSubscribed(1));
    EXPECT_TRUE(FObservable->IsSubscribed(2));
    EXPECT_EQ(FObservable->WatchField(u"PRICE"_s, noop), 3);
    FObservable->UnsubscribeAll();
    EXPECT_FALSE(FObservable->IsSubscribed(3));
    EXPECT_EQ(FObservable->WatchRecord(1, noop), 4);
}

TEST_F(ObservableTest, TableEvents_BecomeTypedEventsAndReachTheEarlierHandlers)
{
    // The fixture's observable is released so that the handlers below are in place before a new
    // one hooks in; it is those earlier handlers that it passes events on to.
    FreeDataListObservable(&FTable);
    QStringList previous;
    FTable.SetOnFieldChanged([&](TkvtDataList *, TkvtDataRecord *, const QString &AName, const Rtl::TVariant &,
                                 const Rtl::TVariant &) { previous.append(u"field "_s + AName); });
    FTable.SetOnAfterClear([&](QObject *) { previous.append(u"cleared"_s); });
    FObservable = GetDataListObservable(&FTable);
    QStringList log;
    FObservable->SubscribeAll(Logger(log));
    TObservableEvent last;
    FObservable->WatchField(u"price"_s, [&](const TObservableEvent &AEvent) { last = AEvent; });

    FRecord->SetField(u"Price"_s, 12.5);
    EXPECT_EQ(last.OldValue.AsFloat(), 10.0);
    EXPECT_EQ(last.NewValue.AsFloat(), 12.5);
    EXPECT_EQ(last.Record_, FRecord);
    EXPECT_EQ(last.Timestamp, Rtl::TDateTime::FromQDateTime(FClock.Now()));
    TkvtDataRecord *second = FTable.Add();
    FTable.Delete(second->RecNo());
    FTable.Clear();
    // One write gives a field event and then a record event, and an Add or a Delete is reported
    // twice. The field name keeps the spelling of the caller, Price, not that of the column.
    EXPECT_EQ(log, (QStringList{u"Field:Price#1"_s, u"Modified#1"_s, u"Added#2"_s, u"Added#2"_s, u"Deleted#2"_s,
                                u"Deleted#2"_s, u"BeforeChange"_s, u"Cleared"_s}));
    EXPECT_EQ(previous, (QStringList{u"field Price"_s, u"cleared"_s}));
}

TEST_F(ObservableTest, Filters_ByFieldRecordAndCallable)
{
    QStringList price, fields, record, filtered;
    FObservable->WatchField(u"price"_s, Logger(price));
    FObservable->WatchFields({u"Qty"_s, u"NAME"_s}, Logger(fields));
    // Record 2 is added after this subscription, but its Added events do not appear in the
    // expected log: only field and record changes get through.
    FObservable->WatchRecord(2, Logger(record));
    // The callable decides last: the price 11 is not above 100, the quantity 500 is.
    FObservable->Subscribe({TObservableEventType::oetFieldChanged}, Logger(filtered),
                           [](const TObservableEvent &AEvent) { return AEvent.NewValue.AsInt64() > 100; });
    TkvtDataRecord *other = FTable.Add();
    FRecord->SetField(u"PRICE"_s, 11.0);
    FRecord->SetField(u"qty"_s, 500);
    other->SetField(u"Name"_s, u"x"_s);
    // No field name and no record: passes the field and record restrictions, not WatchFields' filter.
    FObservable->Notify(TObservableEventType::oetFieldChanged);
    EXPECT_EQ(price, (QStringList{u"Field:PRICE#1"_s, u"Field"_s}));
    EXPECT_EQ(fields, (QStringList{u"Field:qty#1"_s, u"Field:Name#2"_s}));
    EXPECT_EQ(record, (QStringList{u"Field:Name#2"_s, u"Modified#2"_s, u"Field"_s}));
    EXPECT_EQ(filtered, (QStringList{u"Field:qty#1"_s}));
}

TEST_F(ObservableTest, Notify_WithAPositionCarriesThatRecord)
{
    TObservableEvent last;
    FObservable->SubscribeAll([&](const TObservableEvent &AEvent) { last = AEvent; });
    FObservable->Notify(TObservableEventType::oetDataLoaded, 0);
    EXPECT_EQ(last.EventType, TObservableEventType::oetDataLoaded);
    EXPECT_EQ(last.Record_, FRecord);
    // The table has one record, so position 5 has none. The event still goes out with the index as
    // given and a null record.
    FObservable->Notify(TObservableEventType::oetAfterChange, 5);
    EXPECT_EQ(last.RecordIndex, 5);
    EXPECT_EQ(last.Record_, nullptr);
}

TEST_F(ObservableTest, Throttle_DropsEventsWithinTheIntervalOfTheLastDelivery)
{
    QStringList own, global;
    const TSubscriptionID id = FObservable->WatchField(u"QTY"_s, Logger(own));
    FObservable->SetThrottle(id, 500);
    // No subscription has this ID, so the call has no effect.
    FObservable->SetThrottle(999, 1);
    FObservable->SetGlobalThrottleMs(200);
    FObservable->WatchField(u"QTY"_s, Logger(global));
    // The steps add up to 0, 100, 250 and 600 ms. Intervals count from the last delivery and not
    // from the last event: at 250 the global limit of 200 is met, because the event at 100 was
    // dropped. The subscription's own 500 takes precedence over the global value.
    for (const int step : {0, 100, 150, 350}) {
        FClock.Advance(step);
        // Writes a different value each time, so that every step is a real change.
        FRecord->SetField(u"QTY"_s, FRecord->GetInt(u"QTY"_s) + 1);
    }
    // At 0, 100, 250 and 600 ms: the own throttle passes 0 and 600, the global one 0, 250 and 600.
    EXPECT_EQ(own, (QStringList{u"Field:QTY#1"_s, u"Field:QTY#1"_s}));
    EXPECT_EQ(global.size(), 3);
    TSubscription subscription;
    ASSERT_TRUE(FObservable->GetSubscription(id, subscription));
    EXPECT_EQ(subscription.LastFired, Rtl::TDateTime::FromQDateTime(FClock.Now()));
}

TEST_F(ObservableTest, Debounce_KeepsThePendingEventButDeliversAtOnce)
{
    QStringList log;
    const TSubscriptionID id = FObservable->WatchField(u"QTY"_s, Logger(log));
    FObservable->SetDebounce(id, 300);
    FRecord->SetField(u"QTY"_s, 3);
    // The clock has not moved since the write, so the delivery did not wait for the 300 ms.
    EXPECT_EQ(log.size(), 1);
    TSubscription subscription;
    ASSERT_TRUE(FObservable->GetSubscription(id, subscription));
    EXPECT_TRUE(subscription.HasPending);
    EXPECT_EQ(subscription.PendingEvent.NewValue.AsInt64(), 3);
}

TEST_F(ObservableTest, RaisingHandler_StopsNeitherTheOthersNorTheTablesCaller)
{
    QStringList log;
    // Subscribed first, so it throws before the logging handler gets its turn.
    FObservable->SubscribeAll([](const TObservableEvent &) { throw std::runtime_error("handler failed"); });
    FObservable->WatchField(u"QTY"_s, Logger(log));
    EXPECT_NO_THROW(FRecord->SetField(u"QTY"_s, 7));
    EXPECT_EQ(log.size(), 1);
    EXPECT_EQ(FRecord->GetInt(u"QTY"_s), 7);
}

TEST_F(ObservableTest, Dispatch_SkipsSubscriptionsRemovedMeanwhileAndHoldsNewOnesBack)
{
    QStringList log;
    TSubscriptionID later = 0;
    TSubscriptionID added = 0;
    // Runs first on each event. On the first one it removes the second subscription before its
    // turn and adds a fourth, which has to wait for the next event. The check of added keeps it
    // from adding another each time.
    FObservable->SubscribeAll([&](const TObservableEvent &) {
        log.append(u"first"_s);
        FObservable->Unsubscribe(later);
        if (added == 0)
            added = FObservable->SubscribeAll([&](const TObservableEvent &) { log.append(u"added"_s); });
    });
    later = FObservable->SubscribeAll([&](const TObservableEvent &) { log.append(u"later"_s); });
    const TSubscriptionID self = FObservable->SubscribeAll([&](const TObservableEvent &) {
        log.append(u"self"_s);
        // Removes itself while running, using the literal ID because self is not yet assigned when
        // the lambda is made; the assertion below confirms the number.
        FObservable->Unsubscribe(3);
    });
    ASSERT_EQ(self, 3);
    FObservable->Notify(TObservableEventType::oetAfterChange, 0);
    FObservable->Notify(TObservableEventType::oetAfterChange, 0);
    EXPECT_EQ(log, (QStringList{u"first"_s, u"self"_s, u"first"_s, u"added"_s}));
}

TEST_F(ObservableTest, Pause_LosesEventsAndBatch_HoldsThemInOrder)
{
    QStringList log;
    FObservable->WatchField(u"QTY"_s, Logger(log));
    // Events raised while paused are dropped, so Resume() has nothing to deliver later.
    FObservable->Pause();
    FRecord->SetField(u"QTY"_s, 3);
    FObservable->Resume();
    EXPECT_TRUE(log.isEmpty());

    FObservable->BeginBatch();
    for (int qty : {4, 5, 6})
        FRecord->SetField(u"QTY"_s, qty);
    EXPECT_TRUE(FObservable->IsBatching());
    EXPECT_TRUE(log.isEmpty());
    FObservable->EndBatch();
    // The three writes arrive as three events; a batch delays them but does not merge them.
    EXPECT_EQ(log.size(), 3);

    QList<qint64> values;
    FObservable->WatchField(u"QTY"_s, [&](const TObservableEvent &AEvent) { values.append(AEvent.NewValue.AsInt64()); });
    // The batch is closed even when the function throws: the events queued so far, 7 and 8, are
    // delivered, and then the exception reaches the caller.
    EXPECT_THROW(FObservable->Batch([&] {
        FRecord->SetField(u"QTY"_s, 7);
        FRecord->SetField(u"QTY"_s, 8);
        throw std::runtime_error("batch failed");
    }),
                 std::runtime_error);
    EXPECT_FALSE(FObservable->IsBatching());
    EXPECT_EQ(values, (QList<qint64>{7, 8}));

    // A batch ending while paused delivers nothing.
    FObservable->BeginBatch();
    FRecord->SetField(u"QTY"_s, 9);
    FObservable->Pause();
    FObservable->EndBatch();
    FObservable->Resume();
    EXPECT_EQ(values.size(), 2);
}

TEST_F(ObservableTest, ComputedValue_EvaluatesLazilyAfterEachChange)
{
    TkvtDataList empty;
    int evaluations = 0;
    TkvtExpressionEngine *engine = GetExpressionEngine(&empty);
    // Counts the evaluations and returns the count, so the result itself shows which evaluation
    // produced it.
    engine->RegisterFunction(u"EVALS"_s, 0, 0, [&](std::span<const TFieldValue>, TExpressionContext *AContext) {
        ++evaluations;
        EXPECT_EQ(AContext->DataList(), &empty);
        return TFieldValue(qint64(evaluations));
    });
    TkvtObservable *observable = GetDataListObservable(&empty);
    TComputedValue *computed = observable->Computed(u"EVALS() + [PRICE]"_s);
    int changes = 0;
    computed->SetOnChanged([&](const TObservableEvent &) { ++changes; });
    // No current record: the field reads null.
    EXPECT_TRUE(computed->GetValue().IsNull());
    EXPECT_EQ(evaluations, 1);
    // A null result is cached like any other, so the second read does not evaluate again.
    computed->GetValue();
    EXPECT_EQ(evaluations, 1);

    empty.Add({u"PRICE"_s}, {5});
    EXPECT_TRUE(computed->IsStale());
    EXPECT_GT(changes, 0);
    // The second evaluation returns 2, and the new record's PRICE is 5: 2 + 5 = 7.
    EXPECT_EQ(computed->Value().AsInt64(), 7);
    EXPECT_EQ(evaluations, 2);

    // An evaluation error leaves it stale.
    TComputedValue *broken = observable->Computed(u"1 +"_s);
    EXPECT_THROW(broken->GetValue(), Rtl::Exception);
    EXPECT_TRUE(broken->IsStale());
    FreeDataListObservable(&empty);
}

TEST_F(ObservableTest, Reaction_IsASubscriptionThatDisposesOnce)
{
    QStringList log;
    TReaction *reaction = FObservable->Reaction(Logger(log), {TObservableEventType::oetRecordAdded});
    EXPECT_TRUE(reaction->Active());
    reaction->Pause();
    EXPECT_FALSE(reaction->Active());
    FTable.Add();
    // Two entries for one added record, because the table reports an Add twice.
    EXPECT_EQ(log.size(), 2) << "pausing a reaction does not stop its delivery";
    const TSubscriptionID id = reaction->SubscriptionID();
    reaction->Dispose();
    // The second call does nothing, so disposing twice is allowed.
    reaction->Dispose();
    EXPECT_FALSE(FObservable->IsSubscribed(id));
    FTable.Add();
    EXPECT_EQ(log.size(), 2);
}

TEST(Observable, Registry_RejectsAMissingTableAndRestoresHandlersOnFree)
{
    QString message;
    try {
        GetDataListObservable(nullptr);
    } catch (const Rtl::EArgumentNilException &e) {
        message = e.Message();
    }
    EXPECT_EQ(message, u"ADataList cannot be nil"_s);
    // Freeing for a null table is ignored, while asking for its observable throws.
    FreeDataListObservable(nullptr);

    TkvtDataList table;
    int previous = 0;
    table.SetOnFieldChanged([&](TkvtDataList *, TkvtDataRecord *, const QString &, const Rtl::TVariant &,
                                const Rtl::TVariant &) { ++previous; });
    TkvtObservable *observable = GetDataListObservable(&table);
    // A table has one observable, and asking again returns the same one.
    EXPECT_EQ(GetDataListObservable(&table), observable);
    EXPECT_EQ(observable->DataList(), &table);
    int seen = 0;
    observable->WatchField(u"A"_s, [&](const TObservableEvent &) { ++seen; });
    table.Add()->SetField(u"A"_s, 1);
    FreeDataListObservable(&table);
    // After the release only the earlier handler sees the write. It has counted both writes, the
    // first one passed on by the observable, while the watcher saw just the first.
    table.GetItem(0)->SetField(u"A"_s, 2);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(previous, 2);
}

TEST(Observable, DestroyedTable_TakesItsObservableAlong)
{
    auto table = std::make_unique<TkvtDataList>();
    TkvtObservable *observable = GetDataListObservable(table.get());
    // The results are not kept: the observable owns its computed values and reactions, and they go
    // with it when the table is destroyed.
    observable->Computed(u"1"_s);
    observable->Reaction([](const TObservableEvent &) {}, {TObservableEventType::oetAny});
    table.reset();
    // A table made afterwards, perhaps at the same address, gets a fresh observable.
    TkvtDataList next;
    EXPECT_FALSE(GetDataListObservable(&next)->IsSubscribed(1));
    FreeDataListObservable(&next);
}

} // namespace
