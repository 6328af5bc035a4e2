/*
 * Turns the change callbacks of one table into typed events and hands them to filtered
 * subscriptions. Table handlers and the Notify overloads build events for Dispatch, which drops
 * them while paused, queues them during a batch, or runs Deliver for each subscription ID. Deliver
 * applies the match rules, the custom filter and the throttle before it calls the handler.
 * Computed values and reactions are built on the same subscriptions. FLock is recursive and stays
 * held during delivery, so a handler may subscribe, unsubscribe or notify on the same thread.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observable.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <cmath>
#include <utility>

namespace {

qint64 MilliSecondsBetween(Rtl::TDateTime AFrom, Rtl::TDateTime ATo)
{
    // The times are in days, so a gap of 0.25 gives 21,600,000. Rounding matters because a day
    // fraction is rarely exact: a product of 1499.9999 must count as 1500, not 1499. The absolute
    // value keeps the result from going negative when the clock is set back.
    return std::llround(std::abs(ATo - AFrom) * double(Rtl::kMSecsPerDay));
}

TFieldValue CellOf(const Rtl::TVariant &AValue)
{
    // An empty variant becomes a default-constructed cell and never reaches FromVariant.
    return AValue.IsEmpty() ? TFieldValue() : TFieldValue::FromVariant(AValue);
}

// The events that make a computed value stale. oetBeforeChange is left out because the table
// handler sends it ahead of a clear, when a value read again would still see the old data;
// oetDataCleared follows once the clear is done.
constexpr TObservableEventTypes kComputedEventTypes = {
    TObservableEventType::oetRecordAdded, TObservableEventType::oetRecordDeleted,
    TObservableEventType::oetRecordModified, TObservableEventType::oetFieldChanged,
    TObservableEventType::oetDataCleared, TObservableEventType::oetDataLoaded};

} // namespace

TObservableEvent TObservableEvent::Create(TObservableEventType AType)
{
    TObservableEvent event;
    event.EventType = AType;
    event.Timestamp = ClockNow();
    return event;
}

// ---- TComputedValue ----

TComputedValue::TComputedValue(TkvtObservable *AObservable, const QString &AExpression)
    : FObservable(AObservable), FExpression(AExpression)
{
    // The lambda holds this, so the subscription must not outlive the object; the destructor
    // removes it.
    FSubscriptionID =
        FObservable->Subscribe(kComputedEventTypes, [this](const TObservableEvent &AEvent) { Changed(AEvent); });
}

TComputedValue::~TComputedValue() { FObservable->Unsubscribe(FSubscriptionID); }

TFieldValue TComputedValue::GetValue()
{
    if (!FStale)
        return FValue;
    TkvtDataList *table = FObservable->DataList();
    if (table) {
        TkvtExpressionEngine *engine = GetExpressionEngine(table);
        const std::unique_ptr<TExpressionContext> context = engine->CreateContext();
        // An empty table is still evaluated, but with no current record set in the context.
        if (table->Count() > 0)
            context->SetCurrentRecord(table->GetItem(0));
        FValue = engine->Evaluate(FExpression, context.get());
    } else {
        // Without a table the result is a default cell, which is cached like any other value.
        FValue = TFieldValue();
    }
    FStale = false;
    return FValue;
}

void TComputedValue::Changed(const TObservableEvent &AEvent)
{
    // Set before the callback, so a handler that reads Value() gets a fresh evaluation and not the
    // cached one.
    FStale = true;
    if (FOnChanged)
        FOnChanged(AEvent);
}

// ---- TReaction ----

TReaction::TReaction(TkvtObservable *AObservable, TObservableHandler AHandler, TObservableEventTypes AEventTypes)
    : FObservable(AObservable), FHandler(std::move(AHandler)), FEventTypes(AEventTypes)
{
    // The subscription receives its own copy of the handler; FHandler stays with the reaction.
    FSubscriptionID = FObservable->Subscribe(FEventTypes, FHandler);
}

TReaction::~TReaction() { Dispose(); }

void TReaction::Dispose()
{
    // Real IDs start at 1, so 0 marks a reaction already disposed. This lets the destructor run
    // after an explicit Dispose without a second Unsubscribe.
    if (FSubscriptionID <= 0)
        return;
    FObservable->Unsubscribe(FSubscriptionID);
    FSubscriptionID = 0;
}

// ---- TkvtObservable ----

TkvtObservable::TkvtObservable(TkvtDataList *ADataList) : FDataList(ADataList), FDataListGuard(ADataList)
{
    // Without a table the observable still works, but its events then come from Notify alone.
    if (FDataList)
        InstallTableHandlers();
}

TkvtObservable::~TkvtObservable()
{
    // Goes first, because the installed lambdas hold this and the table must stop calling them
    // before the rest is torn down.
    RestoreTableHandlers();
    // Destroying reactions and computed values calls back into Unsubscribe, so the map and the
    // lock must still be alive here.
    FReactions.clear();
    FComputedValues.clear();
    FBatchedEvents.clear();
    const std::lock_guard lock(FLock);
    FSubscriptions.clear();
}

TSubscriptionID TkvtObservable::AddSubscription(TSubscription ASubscription)
{
    const std::lock_guard lock(FLock);
    // The ID is taken under the same lock as the insert, so two threads cannot get the same one.
    // Since IDs rise, the order of the map is also the order of subscribing.
    const TSubscriptionID id = FNextID++;
    ASubscription.ID = id;
    FSubscriptions.emplace(id, std::move(ASubscription));
    return id;
}

TSubscriptionID TkvtObservable::Subscribe(TObservableEventTypes AEventTypes, TObservableHandler AHandler,
                                          TEventFilter AFilter)
{
    TSubscription subscription;
    subscription.EventTypes = AEventTypes;
    subscription.Handler = std::move(AHandler);
    subscription.Filter = std::move(AFilter);
    return AddSubscription(std::move(subscription));
}

TSubscriptionID TkvtObservable::SubscribeAll(TObservableHandler AHandler)
{
    // oetAny has the value 8 and so sets bit 256. An oetFieldChanged event, bit 8, is not in that
    // set itself but passes because Matches tests for oetAny first.
    return Subscribe({TObservableEventType::oetAny}, std::move(AHandler));
}

void TkvtObservable::Unsubscribe(TSubscriptionID ASubscriptionID)
{
    const std::lock_guard lock(FLock);
    // An unknown ID is ignored. From another thread this waits until a running dispatch has
    // finished.
    FSubscriptions.erase(ASubscriptionID);
}

void TkvtObservable::UnsubscribeAll()
{
    const std::lock_guard lock(FLock);
    // This also removes the subscriptions behind computed values and reactions. A computed value
    // then turns stale only through Invalidate. Their later Unsubscribe calls find nothing and
    // cannot hit a newer subscription, as IDs are not reused.
    FSubscriptions.clear();
}

bool TkvtObservable::IsSubscribed(TSubscriptionID ASubscriptionID) const
{
    const std::lock_guard lock(FLock);
    return FSubscriptions.contains(ASubscriptionID);
}

bool TkvtObservable::GetSubscription(TSubscriptionID ASubscriptionID, TSubscription &ASubscription) const
{
    const std::lock_guard lock(FLock);
    const auto found = FSubscriptions.find(ASubscriptionID);
    if (found == FSubscriptions.end())
        return false;
    // Copied under the lock, so the caller holds a snapshot that later changes do not touch. For
    // an unknown ID the output argument is left as it was.
    ASubscription = found->second;
    return true;
}

TSubscriptionID TkvtObservable::WatchField(const QString &AFieldName, TObservableHandler AHandler)
{
    TSubscription subscription;
    subscription.EventTypes = {TObservableEventType::oetFieldChanged};
    subscription.Handler = std::move(AHandler);
    // Matches does the comparison. An empty name here would let every field through.
    subscription.FieldName = AFieldName;
    return AddSubscription(std::move(subscription));
}

TSubscriptionID TkvtObservable::WatchFields(const QStringList &AFieldNames, TObservableHandler AHandler)
{
    // The watched names are lowered once here; only the event's name is lowered at each call of
    // the filter.
    QStringList lowerNames;
    for (const QString &name : AFieldNames)
        lowerNames.append(Rtl::AnsiLowerCase(name));
    return Subscribe({TObservableEventType::oetFieldChanged}, std::move(AHandler),
                     [lowerNames](const TObservableEvent &AEvent) {
                         // Unlike WatchField, an event without a field name fails here unless the
                         // list itself holds an empty name. An empty list matches nothing.
                         return lowerNames.contains(Rtl::AnsiLowerCase(AEvent.FieldName));
                     });
}

TSubscriptionID TkvtObservable::WatchRecord(int ARecordIndex, TObservableHandler AHandler)
{
    TSubscription subscription;
    subscription.EventTypes = {TObservableEventType::oetRecordDeleted, TObservableEventType::oetRecordModified,
                               TObservableEventType::oetFieldChanged};
    subscription.Handler = std::move(AHandler);
    // The number is compared, not the record, so the watch does not follow a record whose RecNo
    // changes. A negative index watches every record.
    subscription.RecordIndex = ARecordIndex;
    return AddSubscription(std::move(subscription));
}

TSubscriptionID TkvtObservable::WatchExpression(const QString &, TObservableHandler AHandler)
{
    return Subscribe({TObservableEventType::oetRecordModified, TObservableEventType::oetFieldChanged},
                     std::move(AHandler));
}

TComputedValue *TkvtObservable::Computed(const QString &AExpression)
{
    // Each call makes a new object, even for an expression already in use. The vector holds
    // pointers, so the returned address stays valid as it grows, until the observable is
    // destroyed.
    return FComputedValues.emplace_back(std::make_unique<TComputedValue>(this, AExpression)).get();
}

TReaction *TkvtObservable::Reaction(TObservableHandler AHandler, TObservableEventTypes AEventTypes)
{
    return FReactions.emplace_back(std::make_unique<TReaction>(this, std::move(AHandler), AEventTypes)).get();
}

void TkvtObservable::BeginBatch()
{
    FBatching = true;
    FBatchedEvents.clear();
}

void TkvtObservable::EndBatch()
{
    // Must be off before the loop, or Dispatch would put the events straight back into the queue.
    FBatching = false;
    // Taken out first: a handler may start another batch.
    const std::vector<TObservableEvent> events = std::exchange(FBatchedEvents, {});
    // Each event passes through Dispatch again, so a handler that pauses the observable or opens a
    // batch decides what happens to the rest. Throttling goes by the time of delivery: with 100 ms
    // set, three matching events replayed within a few milliseconds reach the handler once.
    for (const TObservableEvent &event : events)
        Dispatch(event);
}

void TkvtObservable::Batch(const std::function<void()> &AProc)
{
    BeginBatch();
    try {
        if (AProc)
            AProc();
    } catch (...) {
        // Without this the batch flag would stay on after an exception and later events would only
        // pile up in the queue.
        EndBatch();
        throw;
    }
    EndBatch();
}

void TkvtObservable::SetDebounce(TSubscriptionID ASubscriptionID, int AMs)
{
    const std::lock_guard lock(FLock);
    const auto found = FSubscriptions.find(ASubscriptionID);
    if (found != FSubscriptions.end())
        found->second.DebounceMs = AMs;
}

// An unknown ID is ignored. Zero returns the subscription to the global interval, while a negative
// value exempts it, since no elapsed time is below it.
void TkvtObservable::SetThrottle(TSubscriptionID ASubscriptionID, int AMs)
{
    const std::lock_guard lock(FLock);
    const auto found = FSubscriptions.find(ASubscriptionID);
    if (found != FSubscriptions.end())
        found->second.ThrottleMs = AMs;
}

void TkvtObservable::Notify(TObservableEventType AEventType) { Dispatch(TObservableEvent::Create(AEventType)); }

void TkvtObservable::Notify(TObservableEventType AEventType, int ARecordIndex)
{
    TObservableEvent event = TObservableEvent::Create(AEventType);
    event.RecordIndex = ARecordIndex;
    // The index is kept in the event even when it is out of range; only Record_ stays null. With
    // 10 records, index 10 gives RecordIndex 10 and no record.
    if (FDataList && ARecordIndex >= 0 && ARecordIndex < FDataList->Count())
        event.Record_ = FDataList->GetItem(ARecordIndex);
    Dispatch(event);
}

void TkvtObservable::Notify(TObservableEventType AEventType, TkvtDataRecord *ARecord, const QString &AFieldName,
                            const TFieldValue &AOldValue, const TFieldValue &ANewValue)
{
    TObservableEvent event = RecordEvent(AEventType, ARecord);
    event.FieldName = AFieldName;
    event.OldValue = AOldValue;
    event.NewValue = ANewValue;
    Dispatch(event);
}

TObservableEvent TkvtObservable::RecordEvent(TObservableEventType AType, TkvtDataRecord *ARecord) const
{
    TObservableEvent event = TObservableEvent::Create(AType);
    event.Record_ = ARecord;
    // Without a record the index stays at -1, which Matches accepts for any watched record.
    if (ARecord)
        event.RecordIndex = ARecord->RecNo();
    return event;
}

void TkvtObservable::Dispatch(const TObservableEvent &AEvent)
{
    // Tested before the batch flag, so events raised while paused do not enter the queue either.
    if (FPaused)
        return;
    if (FBatching) {
        FBatchedEvents.push_back(AEvent);
        return;
    }
    const std::lock_guard lock(FLock);
    // Over the IDs as they are now: a subscription removed meanwhile is skipped, one added
    // meanwhile waits for the next event.
    std::vector<TSubscriptionID> ids;
    ids.reserve(FSubscriptions.size());
    for (const auto &entry : FSubscriptions)
        ids.push_back(entry.first);
    for (const TSubscriptionID id : ids)
        Deliver(id, AEvent);
}

// Field and record are compared only when both sides name one; a side that leaves it open matches.
// A watch on record 2 rejects an event for record 5 but accepts one with index -1.
bool TkvtObservable::Matches(const TSubscription &ASubscription, const TObservableEvent &AEvent)
{
    if (!ASubscription.Active || !ASubscription.EventTypes.Matches(AEvent.EventType))
        return false;
    if (!ASubscription.FieldName.isEmpty() && !AEvent.FieldName.isEmpty() &&
        !Rtl::AnsiSameText(ASubscription.FieldName, AEvent.FieldName))
        return false;
    if (ASubscription.RecordIndex >= 0 && AEvent.RecordIndex >= 0 && ASubscription.RecordIndex != AEvent.RecordIndex)
        return false;
    return true;
}

// Needs FLock held by the caller, as the iterator and the reference into FSubscriptions are used
// without locking here.
void TkvtObservable::Deliver(TSubscriptionID AID, const TObservableEvent &AEvent)
{
    auto found = FSubscriptions.find(AID);
    if (found == FSubscriptions.end() || !Matches(found->second, AEvent))
        return;
    if (found->second.Filter) {
        // The filter is the caller's code: it may remove subscriptions, its own included.
        const TEventFilter filter = found->second.Filter;
        if (!filter(AEvent))
            return;
        found = FSubscriptions.find(AID);
        if (found == FSubscriptions.end())
            return;
    }
    TSubscription &subscription = found->second;
    const int debounce = subscription.DebounceMs != 0 ? subscription.DebounceMs : FGlobalDebounceMs;
    const int throttle = subscription.ThrottleMs != 0 ? subscription.ThrottleMs : FGlobalThrottleMs;
    const Rtl::TDateTime now = ClockNow();
    // With a throttle of 200, events at 0, 150 and 220 ms after the first delivery run the handler
    // at 0 and 220. The one at 150 is dropped for good and does not move LastFired. The filter has
    // already run by now, even for dropped events.
    if (throttle != 0 && MilliSecondsBetween(subscription.LastFired, now) < throttle)
        return;
    if (debounce != 0) {
        subscription.PendingEvent = AEvent;
        subscription.HasPending = true;
    }
    // A copy: the handler may unsubscribe itself.
    const TObservableHandler handler = subscription.Handler;
    if (handler) {
        try {
            handler(AEvent);
        } catch (...) {
            // One subscriber's failure is its own; the others still get the event.
        }
    }
    // Looked up again because the handler may have erased the entry. The stamp is the time from
    // before the call, so the handler's own running time counts towards the interval, and a
    // handler that threw still counts as a delivery.
    found = FSubscriptions.find(AID);
    if (found != FSubscriptions.end())
        found->second.LastFired = now;
}

void TkvtObservable::InstallTableHandlers()
{
    // All current handlers are saved before any is replaced. The lambdas below chain to them, and
    // pausing or batching holds back only the dispatch, not these calls.
    FPrevious.OnRecordAdded = FDataList->OnRecordAdded();
    FPrevious.OnAfterRecordAdded = FDataList->OnAfterRecordAdded();
    FPrevious.OnRecordDeleting = FDataList->OnRecordDeleting();
    FPrevious.OnFieldChanged = FDataList->OnFieldChanged();
    FPrevious.OnRecordChanged = FDataList->OnRecordChanged();
    FPrevious.OnBeforeClear = FDataList->OnBeforeClear();
    FPrevious.OnAfterClear = FDataList->OnAfterClear();

    FDataList->SetOnRecordAdded([this](TkvtDataList *ASender, TkvtDataRecord *ARec) {
        Dispatch(RecordEvent(TObservableEventType::oetRecordAdded, ARec));
        if (FPrevious.OnRecordAdded)
            FPrevious.OnRecordAdded(ASender, ARec);
    });
    // Passes the call on without an event, since the handler above has already reported the
    // addition.
    FDataList->SetOnAfterRecordAdded([this](TkvtDataList *ASender, TkvtDataRecord *ARec) {
        if (FPrevious.OnAfterRecordAdded)
            FPrevious.OnAfterRecordAdded(ASender, ARec);
    });
    FDataList->SetOnRecordDeleting([this](TkvtDataList *ASender, TkvtDataRecord *ARec) {
        Dispatch(RecordEvent(TObservableEventType::oetRecordDeleted, ARec));
        if (FPrevious.OnRecordDeleting)
            FPrevious.OnRecordDeleting(ASender, ARec);
    });
    FDataList->SetOnFieldChanged([this](TkvtDataList *ASender, TkvtDataRecord *ARec, const QString &AFieldName,
                                        const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue) {
        TObservableEvent event = RecordEvent(TObservableEventType::oetFieldChanged, ARec);
        event.FieldName = AFieldName;
        // Subscribers get cells, while the earlier handler still receives the original variants.
        event.OldValue = CellOf(AOldValue);
        event.NewValue = CellOf(ANewValue);
        Dispatch(event);
        if (FPrevious.OnFieldChanged)
            FPrevious.OnFieldChanged(ASender, ARec, AFieldName, AOldValue, ANewValue);
    });
    // Additions and deletions also have table events of their own above. Nothing merges the two
    // routes, so each callback the table raises yields its own event.
    FDataList->SetOnRecordChanged([this](TkvtDataList *ASender, TkvtDataRecord *ARec, TChangeType AChangeType) {
        TObservableEventType type;
        switch (AChangeType) {
        case TChangeType::ctAdd:
            type = TObservableEventType::oetRecordAdded;
            break;
        case TChangeType::ctModify:
            type = TObservableEventType::oetRecordModified;
            break;
        case TChangeType::ctDelete:
            type = TObservableEventType::oetRecordDeleted;
            break;
        default:
            return;
        }
        Dispatch(RecordEvent(type, ARec));
        if (FPrevious.OnRecordChanged)
            FPrevious.OnRecordChanged(ASender, ARec, AChangeType);
    });
    FDataList->SetOnBeforeClear([this](QObject *ASender) {
        Dispatch(TObservableEvent::Create(TObservableEventType::oetBeforeChange));
        if (FPrevious.OnBeforeClear)
            FPrevious.OnBeforeClear(ASender);
    });
    FDataList->SetOnAfterClear([this](QObject *ASender) {
        Dispatch(TObservableEvent::Create(TObservableEventType::oetDataCleared));
        if (FPrevious.OnAfterClear)
            FPrevious.OnAfterClear(ASender);
    });
}

void TkvtObservable::RestoreTableHandlers()
{
    // FDataList is a plain pointer that keeps its value after the table is destroyed; the guard is
    // what turns null then.
    if (!FDataList || !FDataListGuard)
        return;
    // Replaces whatever handlers the table has at this point. The saved ones are moved out, so
    // this can run only once.
    FDataList->SetOnRecordAdded(std::move(FPrevious.OnRecordAdded));
    FDataList->SetOnAfterRecordAdded(std::move(FPrevious.OnAfterRecordAdded));
    FDataList->SetOnRecordDeleting(std::move(FPrevious.OnRecordDeleting));
    FDataList->SetOnFieldChanged(std::move(FPrevious.OnFieldChanged));
    FDataList->SetOnRecordChanged(std::move(FPrevious.OnRecordChanged));
    FDataList->SetOnBeforeClear(std::move(FPrevious.OnBeforeClear));
    FDataList->SetOnAfterClear(std::move(FPrevious.OnAfterClear));
}

TkvtObservable *GetDataListObservable(TkvtDataList *ADataList)
{
    // Checked here so that a null table is never looked up in the registry.
    if (!ADataList)
        throw Rtl::EArgumentNilException(QStringLiteral("ADataList cannot be nil"));
    return ServiceRegistry<TkvtObservable>().Get(ADataList);
}

void FreeDataListObservable(TkvtDataList *ADataList)
{
    if (ADataList)
        ServiceRegistry<TkvtObservable>().Free(ADataList);
}
