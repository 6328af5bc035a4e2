#pragma once

#include <QObject>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

// A table's list of change handlers, called after every data change of the table.

// A handler bound to one method of one object. Two handlers are equal when they call the same
// method of the same object, so subscribing twice keeps one. Trivially copyable: a notification
// copies the list without allocating.
class TkvtDataChangeEvent {
public:
    TkvtDataChangeEvent() = default;

    template <typename T>
    TkvtDataChangeEvent(T *AObject, void (T::*AMethod)(QObject *ASender)) : FObject(AObject), FInvoke(&Invoke<T>)
    {
        static_assert(sizeof(AMethod) <= sizeof(FMethod));
        std::memcpy(FMethod.data(), &AMethod, sizeof(AMethod));
    }

    explicit operator bool() const { return FInvoke != nullptr; }
    void operator()(QObject *ASender) const { FInvoke(*this, ASender); }

    friend bool operator==(const TkvtDataChangeEvent &A, const TkvtDataChangeEvent &B)
    {
        return A.FObject == B.FObject && A.FInvoke == B.FInvoke && A.FMethod == B.FMethod;
    }

private:
    using TInvoke = void (*)(const TkvtDataChangeEvent &AEvent, QObject *ASender);

    template <typename T>
    static void Invoke(const TkvtDataChangeEvent &AEvent, QObject *ASender)
    {
        void (T::*method)(QObject *);
        std::memcpy(&method, AEvent.FMethod.data(), sizeof(method));
        (static_cast<T *>(AEvent.FObject)->*method)(ASender);
    }

    void *FObject = nullptr;
    TInvoke FInvoke = nullptr;
    std::array<unsigned char, 2 * sizeof(void *)> FMethod{};
};

class TkvtDataListObservers {
public:
    // AOwner is the sender every handler receives.
    explicit TkvtDataListObservers(QObject *AOwner);
    TkvtDataListObservers(const TkvtDataListObservers &) = delete;
    TkvtDataListObservers &operator=(const TkvtDataListObservers &) = delete;
    ~TkvtDataListObservers();

    QObject *Owner() const { return FOwner; }
    // Expires when this object is destroyed: whoever keeps a pointer to it (a lookup cache of
    // another table) learns from it that the table is gone.
    std::weak_ptr<const void> Lifetime() const { return FLifetime; }

    void Subscribe(const TkvtDataChangeEvent &AHandler);
    void Unsubscribe(const TkvtDataChangeEvent &AHandler);
    // From the last subscribed to the first, over the list as it was when the call began; a
    // handler removed meanwhile (by itself or by another one) is not called any more.
    void NotifyAll();
    void Clear();
    bool HasSubscribers() const { return !FObservers.empty(); }
    int SubscriberCount() const { return int(FObservers.size()); }

private:
    QObject *FOwner;
    std::vector<TkvtDataChangeEvent> FObservers;
    // Counts removals, so a notification checks the live list only after one happened.
    quint64 FRemovals = 0;
    std::shared_ptr<const void> FLifetime;
};
