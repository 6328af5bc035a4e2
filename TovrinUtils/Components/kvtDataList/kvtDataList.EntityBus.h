#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

// Passes record changes between tables that mirror the same server table: a publisher announces
// that a record was inserted, updated or deleted, and every subscribed handler is called at once,
// in subscription order. No queue, no history; main thread only.

struct TkvtEntityChangeInfo {
    QString TableName;   // upper case
    qint64 RecordID = 0;
    TkvtChangeAction Action = TkvtChangeAction::caInsert;
    // Who made the change, so that it can ignore its own messages; may be absent.
    QObject *SourceOwner = nullptr;
    TkvtDataList *SourceDataList = nullptr;
};

// A handler bound to one method of one object; equal when both are the same. When the object is
// a QObject the bus drops the handler as soon as the object is destroyed.
class TkvtEntityChangeHandler {
public:
    TkvtEntityChangeHandler() = default;

    template <typename T>
    TkvtEntityChangeHandler(T *AObject, void (T::*AMethod)(const TkvtEntityChangeInfo &AInfo))
        : FObject(AObject), FInvoke(&Invoke<T>)
    {
        static_assert(sizeof(AMethod) <= sizeof(FMethod));
        std::memcpy(FMethod.data(), &AMethod, sizeof(AMethod));
        if constexpr (std::is_base_of_v<QObject, T>)
            FOwner = AObject;
    }

    explicit operator bool() const { return FInvoke != nullptr; }
    void operator()(const TkvtEntityChangeInfo &AInfo) const { FInvoke(*this, AInfo); }
    // The handler's object when it is a QObject.
    QObject *Owner() const { return FOwner; }

    friend bool operator==(const TkvtEntityChangeHandler &A, const TkvtEntityChangeHandler &B)
    {
        return A.FObject == B.FObject && A.FInvoke == B.FInvoke && A.FMethod == B.FMethod;
    }

private:
    using TInvoke = void (*)(const TkvtEntityChangeHandler &AHandler, const TkvtEntityChangeInfo &AInfo);

    template <typename T>
    static void Invoke(const TkvtEntityChangeHandler &AHandler, const TkvtEntityChangeInfo &AInfo)
    {
        void (T::*method)(const TkvtEntityChangeInfo &);
        std::memcpy(&method, AHandler.FMethod.data(), sizeof(method));
        (static_cast<T *>(AHandler.FObject)->*method)(AInfo);
    }

    void *FObject = nullptr;
    TInvoke FInvoke = nullptr;
    std::array<unsigned char, 2 * sizeof(void *)> FMethod{};
    QObject *FOwner = nullptr;
};

class TkvtEntityBus {
public:
    TkvtEntityBus() = default;
    TkvtEntityBus(const TkvtEntityBus &) = delete;
    TkvtEntityBus &operator=(const TkvtEntityBus &) = delete;
    virtual ~TkvtEntityBus() = default;

    // Nothing when the same handler is subscribed already. The handler goes when its QObject, or
    // AOwner when one is given, is destroyed.
    void Subscribe(const TkvtEntityChangeHandler &AHandler);
    void Subscribe(const TkvtEntityChangeHandler &AHandler, QObject *AOwner);
    void Unsubscribe(const TkvtEntityChangeHandler &AHandler);
    int ListenerCount() const;

    // Delivers over the handlers subscribed when it starts, skipping those unsubscribed meanwhile.
    // A handler's exception ends the delivery and reaches the caller; a handler may publish again,
    // and that message is delivered completely first.
    void Notify(const QString &ATableName, qint64 ARecordID, TkvtChangeAction AAction, QObject *ASourceOwner,
                TkvtDataList *ASourceDataList);
    // One message per tracked insert, modification and deletion of the table, the key read as a
    // 64-bit integer from AKeyField (0 when null); all records are read before the first message.
    // The tracker is left as it is.
    void NotifyFromTracker(const QString &ATableName, QObject *ASourceOwner, TkvtDataList *ASourceDataList,
                           const QString &AKeyField);

    // Copies an announced change into another table by AKeyField, without tracking it, under the
    // target's write lock: an insert adds the record when the key is new, an update changes an
    // existing one, a delete deletes it. Only the columns the target has are copied.
    static void ApplyChange(TkvtDataList *ATargetDataList, const TkvtEntityChangeInfo &AInfo,
                            const QString &AKeyField);

private:
    struct TListener {
        TkvtEntityChangeHandler Handler;
        QPointer<QObject> Owner;
        bool HasOwner = false;

        bool IsGone() const { return HasOwner && Owner.isNull(); }
    };

    void DropGone();
    const TListener *FindLive(const TkvtEntityChangeHandler &AHandler) const;

    std::vector<TListener> FListeners;
};
