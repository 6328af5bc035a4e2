#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A table's events as typed change events, delivered to any number of subscriptions with kind,
// field, record and custom filters and a throttle interval; computed values and reactions on top.
// One observable per table (GetDataListObservable), freed with its table. Times come from
// Threading::DefaultClock().

enum class TObservableEventType : quint8 {
    oetRecordAdded,
    oetRecordDeleted,
    oetRecordModified,
    oetFieldChanged,
    oetDataCleared,
    oetDataLoaded,
    oetBeforeChange,
    oetAfterChange,
    oetAny
};

// A set of event kinds; one that holds oetAny matches every event.
class TObservableEventTypes {
public:
    constexpr TObservableEventTypes() = default;
    constexpr TObservableEventTypes(std::initializer_list<TObservableEventType> ATypes)
    {
        for (const TObservableEventType type : ATypes)
            FBits |= Bit(type);
    }

    constexpr bool Contains(TObservableEventType AType) const { return (FBits & Bit(AType)) != 0; }
    constexpr bool Matches(TObservableEventType AType) const
    {
        return Contains(TObservableEventType::oetAny) || Contains(AType);
    }
    friend constexpr bool operator==(TObservableEventTypes, TObservableEventTypes) = default;

private:
    static constexpr quint16 Bit(TObservableEventType AType) { return quint16(1u << unsigned(AType)); }

    quint16 FBits = 0;
};

struct TObservableEvent {
    TObservableEventType EventType = TObservableEventType::oetAny;
    // A RecNo for the table's own events, a list position for Notify with an index; -1 for none.
    int RecordIndex = -1;
    TkvtDataRecord *Record_ = nullptr;
    QString FieldName;
    TFieldValue OldValue;
    TFieldValue NewValue;
    Rtl::TDateTime Timestamp;

    // No record, field or values; stamped now.
    static TObservableEvent Create(TObservableEventType AType);
};

using TObservableHandler = std::function<void(const TObservableEvent &AEvent)>;
using TEventFilter = std::function<bool(const TObservableEvent &AEvent)>;
using TSubscriptionID = qint64;

struct TSubscription {
    TSubscriptionID ID = 0;
    TObservableEventTypes EventTypes;
    TObservableHandler Handler;
    TEventFilter Filter;
    QString FieldName;      // empty: any field
    int RecordIndex = -1;   // -1: any record
    bool Active = true;
    // 0: the observable's global value.
    int DebounceMs = 0;
    int ThrottleMs = 0;
    Rtl::TDateTime LastFired;   // zero until the first delivery
    // The last event seen while a debounce is set; it is only kept, never delivered later.
    TObservableEvent PendingEvent;
    bool HasPending = false;
};

class TkvtObservable;

// An expression of the table's expression engine over its first record, evaluated when read
// after a change.
class TComputedValue {
public:
    TComputedValue(TkvtObservable *AObservable, const QString &AExpression);
    TComputedValue(const TComputedValue &) = delete;
    TComputedValue &operator=(const TComputedValue &) = delete;
    ~TComputedValue();

    const QString &Expression() const { return FExpression; }
    // Evaluation errors propagate and leave the value stale.
    TFieldValue GetValue();
    TFieldValue Value() { return GetValue(); }
    void Invalidate() { FStale = true; }
    bool IsStale() const { return FStale; }
    const TObservableHandler &OnChanged() const { return FOnChanged; }
    void SetOnChanged(TObservableHandler AValue) { FOnChanged = std::move(AValue); }

private:
    void Changed(const TObservableEvent &AEvent);

    TkvtObservable *FObservable;
    QString FExpression;
    TFieldValue FValue;
    bool FStale = true;
    TSubscriptionID FSubscriptionID = 0;
    TObservableHandler FOnChanged;
};

// A subscription held by an object. Pause and Resume only move the Active flag.
class TReaction {
public:
    TReaction(TkvtObservable *AObservable, TObservableHandler AHandler, TObservableEventTypes AEventTypes);
    TReaction(const TReaction &) = delete;
    TReaction &operator=(const TReaction &) = delete;
    ~TReaction();

    bool Active() const { return FActive; }
    TObservableEventTypes EventTypes() const { return FEventTypes; }
    TSubscriptionID SubscriptionID() const { return FSubscriptionID; }
    void Pause() { FActive = false; }
    void Resume() { FActive = true; }
    // Unsubscribes once.
    void Dispose();

private:
    TkvtObservable *FObservable;
    TObservableHandler FHandler;
    TObservableEventTypes FEventTypes;
    TSubscriptionID FSubscriptionID = 0;
    bool FActive = true;
};

class TkvtObservable {
public:
    // Installs its own handlers of the table's record, field and clear events in place of the
    // current ones, which it calls after each dispatch.
    explicit TkvtObservable(TkvtDataList *ADataList);
    TkvtObservable(const TkvtObservable &) = delete;
    TkvtObservable &operator=(const TkvtObservable &) = delete;
    // Puts the remembered handlers back.
    virtual ~TkvtObservable();

    TkvtDataList *DataList() const { return FDataList; }

    // IDs count from 1 per observable and are never reused.
    TSubscriptionID Subscribe(TObservableEventTypes AEventTypes, TObservableHandler AHandler,
                              TEventFilter AFilter = {});
    TSubscriptionID SubscribeAll(TObservableHandler AHandler);
    void Unsubscribe(TSubscriptionID ASubscriptionID);
    void UnsubscribeAll();
    bool IsSubscribed(TSubscriptionID ASubscriptionID) const;
    // A copy of the subscription, or false for an unknown ID.
    bool GetSubscription(TSubscriptionID ASubscriptionID, TSubscription &ASubscription) const;

    // Field names compare without regard to case.
    TSubscriptionID WatchField(const QString &AFieldName, TObservableHandler AHandler);
    TSubscriptionID WatchFields(const QStringList &AFieldNames, TObservableHandler AHandler);
    TSubscriptionID WatchRecord(int ARecordIndex, TObservableHandler AHandler);
    // Record and field changes; the expression itself is not evaluated.
    TSubscriptionID WatchExpression(const QString &AExpression, TObservableHandler AHandler);

    // Owned by the observable.
    TComputedValue *Computed(const QString &AExpression);
    TReaction *Reaction(TObservableHandler AHandler, TObservableEventTypes AEventTypes);

    // Events that arrive while paused are dropped, not kept.
    void Pause() { FPaused = true; }
    void Resume() { FPaused = false; }
    bool IsPaused() const { return FPaused; }
    // Batches do not nest: BeginBatch drops what an unfinished batch held.
    void BeginBatch();
    void EndBatch();
    // EndBatch also when AProc raises.
    void Batch(const std::function<void()> &AProc);
    bool IsBatching() const { return FBatching; }

    int GlobalDebounceMs() const { return FGlobalDebounceMs; }
    void SetGlobalDebounceMs(int AValue) { FGlobalDebounceMs = AValue; }
    int GlobalThrottleMs() const { return FGlobalThrottleMs; }
    void SetGlobalThrottleMs(int AValue) { FGlobalThrottleMs = AValue; }
    void SetDebounce(TSubscriptionID ASubscriptionID, int AMs);
    void SetThrottle(TSubscriptionID ASubscriptionID, int AMs);

    void Notify(TObservableEventType AEventType);
    // Record_ is the table's record at that list position when there is one.
    void Notify(TObservableEventType AEventType, int ARecordIndex);
    // RecordIndex is the record's RecNo.
    void Notify(TObservableEventType AEventType, TkvtDataRecord *ARecord, const QString &AFieldName,
                const TFieldValue &AOldValue, const TFieldValue &ANewValue);

private:
    struct TTableHandlers {
        TRecordEvent OnRecordAdded;
        TRecordEvent OnAfterRecordAdded;
        TRecordEvent OnRecordDeleting;
        TFieldChangeEvent OnFieldChanged;
        TkvtRecordChangeEvent OnRecordChanged;
        TNotifyEvent OnBeforeClear;
        TNotifyEvent OnAfterClear;
    };

    TSubscriptionID AddSubscription(TSubscription ASubscription);
    void InstallTableHandlers();
    void RestoreTableHandlers();
    TObservableEvent RecordEvent(TObservableEventType AType, TkvtDataRecord *ARecord) const;
    void Dispatch(const TObservableEvent &AEvent);
    static bool Matches(const TSubscription &ASubscription, const TObservableEvent &AEvent);
    void Deliver(TSubscriptionID AID, const TObservableEvent &AEvent);

    TkvtDataList *FDataList;
    // Handlers are put back only while the table is there.
    QPointer<TkvtDataList> FDataListGuard;
    std::map<TSubscriptionID, TSubscription> FSubscriptions;
    TSubscriptionID FNextID = 1;
    mutable std::recursive_mutex FLock;
    bool FPaused = false;
    bool FBatching = false;
    std::vector<TObservableEvent> FBatchedEvents;
    std::vector<std::unique_ptr<TComputedValue>> FComputedValues;
    std::vector<std::unique_ptr<TReaction>> FReactions;
    int FGlobalDebounceMs = 0;
    int FGlobalThrottleMs = 0;
    TTableHandlers FPrevious;
};

// The table's observable, made on the first call and freed with the table or by
// FreeDataListObservable. Rtl::EArgumentNilException "ADataList cannot be nil" without a table.
TkvtObservable *GetDataListObservable(TkvtDataList *ADataList);
// Nothing for an absent table or one without an observable.
void FreeDataListObservable(TkvtDataList *ADataList);
