#pragma once

// The storage behind Json::Value, shared by the value, the parser and the writer.

#include "Platform/Json/Json.Value.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace Json {

// Objects with more members than this find names through a hash index instead of a scan.
inline constexpr qsizetype kLinearLookupMembers = 16;

template <typename T>
class SharedRef {
public:
    SharedRef() = default;
    explicit SharedRef(T *p) noexcept : FPtr(p)
    {
        if (FPtr)
            FPtr->Retain();
    }
    SharedRef(const SharedRef &other) noexcept : SharedRef(other.FPtr) {}
    SharedRef(SharedRef &&other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    SharedRef &operator=(SharedRef other) noexcept
    {
        std::swap(FPtr, other.FPtr);
        return *this;
    }
    ~SharedRef()
    {
        if (FPtr)
            FPtr->Release();
    }
    T *get() const noexcept { return FPtr; }
    T *operator->() const noexcept { return FPtr; }

private:
    T *FPtr = nullptr;
};

// Reference count for objects shared between trees that different threads may own.
class RefCounted {
public:
    void Retain() const noexcept { FRefs.fetch_add(1, std::memory_order_relaxed); }
    // Returns true when this was the last reference.
    bool Unref() const noexcept { return FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    mutable std::atomic<int> FRefs{0};
};

// A member name: the UTF-16 text callers see and the UTF-8 bytes lookups and the writer use.
struct NameEntry {
    QString text;
    QByteArray utf8;
    // Written without escapes, so the parser may match later occurrences byte for byte.
    bool plain = false;
};

// What the values of one parsed text share: the text itself (strings and numbers point into it),
// the strings that needed unescaping, and the member names, each decoded once.
class Pool : public RefCounted {
public:
    explicit Pool(QByteArray source);
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    void Release() const noexcept
    {
        if (Unref())
            delete this;
    }
    const QByteArray &Source() const noexcept { return FSource; }
    // Memory that lives as long as the pool. Only the parser allocates, while it runs alone.
    void *Allocate(qsizetype size, qsizetype alignment);
    // `utf8` must live as long as the pool.
    const NameEntry *AddName(const char *utf8, qsizetype size, bool plain);

private:
    QByteArray FSource;
    std::vector<std::unique_ptr<char[]>> FBlocks;
    char *FFree = nullptr;
    char *FFreeEnd = nullptr;
    qsizetype FNextBlockBytes;
    std::deque<NameEntry> FNames;
};

// A name owned by one member, or one interned in the member's pool; the low bit tells which.
class NameRef {
public:
    NameRef() = default;
    static NameRef Pooled(const NameEntry *entry) noexcept;
    static NameRef Owned(QAnyStringView name);
    NameRef(NameRef &&other) noexcept : FBits(std::exchange(other.FBits, 0)) {}
    NameRef &operator=(NameRef &&other) noexcept
    {
        std::swap(FBits, other.FBits);
        return *this;
    }
    NameRef(const NameRef &) = delete;
    NameRef &operator=(const NameRef &) = delete;
    ~NameRef()
    {
        if (IsOwned())
            delete Entry();
    }

    NameRef Clone() const;
    const NameEntry *operator->() const noexcept { return Entry(); }
    const NameEntry &operator*() const noexcept { return *Entry(); }

private:
    const NameEntry *Entry() const noexcept
    {
        return reinterpret_cast<const NameEntry *>(FBits & ~std::uintptr_t(1));
    }
    bool IsOwned() const noexcept { return FBits & 1; }

    std::uintptr_t FBits = 0;
};

// Container slots move their values bit for bit: a borrowed string stays borrowed while it stays
// inside its container, which Value's own move would not allow.
struct Item {
    Value value;

    Item() = default;
    explicit Item(Value &&from) noexcept;
    Item(Item &&other) noexcept;
    Item &operator=(Item &&other) noexcept;
};

struct Member {
    NameRef name;
    Value value;

    Member() = default;
    Member(NameRef &&n, Value &&from) noexcept;
    Member(Member &&other) noexcept;
    Member &operator=(Member &&other) noexcept;
};

// The slots of a container. A parsed container's slots sit in its pool, exactly as many as were
// parsed; the first growth moves them to the heap. Slots relocate through their move operations.
template <typename T>
class Slots {
public:
    Slots() = default;
    Slots(const Slots &) = delete;
    Slots &operator=(const Slots &) = delete;
    ~Slots()
    {
        std::destroy_n(FData, FSize);
        if (FOnHeap)
            ::operator delete(FData);
    }

    // Takes over `count` constructed slots in pool memory.
    void AdoptPooled(T *data, qsizetype count) noexcept
    {
        Q_ASSERT(!FData && data);
        FData = data;
        FSize = FCapacity = count;
    }

    qsizetype size() const noexcept { return FSize; }
    T &operator[](qsizetype i) noexcept
    {
        Q_ASSERT(i >= 0 && i < FSize);
        return FData[i];
    }
    const T &operator[](qsizetype i) const noexcept
    {
        Q_ASSERT(i >= 0 && i < FSize);
        return FData[i];
    }
    T *begin() noexcept { return FData; }
    T *end() noexcept { return FData + FSize; }
    const T *begin() const noexcept { return FData; }
    const T *end() const noexcept { return FData + FSize; }

    void reserve(qsizetype capacity)
    {
        if (capacity > FCapacity)
            MoveTo(capacity);
    }
    template <typename... Args>
    T &emplace_back(Args &&...args)
    {
        if (FSize == FCapacity)
            MoveTo(std::max<qsizetype>(4, 2 * FCapacity));
        T *slot = new (FData + FSize) T(std::forward<Args>(args)...);
        ++FSize;
        return *slot;
    }
    template <typename... Args>
    T &emplace(qsizetype index, Args &&...args)
    {
        Q_ASSERT(index >= 0 && index <= FSize);
        emplace_back(std::forward<Args>(args)...);
        std::rotate(begin() + index, end() - 1, end());
        return FData[index];
    }
    void erase(qsizetype index) noexcept
    {
        Q_ASSERT(index >= 0 && index < FSize);
        std::move(begin() + index + 1, end(), begin() + index);
        --FSize;
        std::destroy_at(FData + FSize);
    }

private:
    void MoveTo(qsizetype capacity)
    {
        T *data = static_cast<T *>(::operator new(size_t(capacity) * sizeof(T)));
        std::uninitialized_move(begin(), end(), data);
        std::destroy_n(FData, FSize);
        if (FOnHeap)
            ::operator delete(FData);
        FData = data;
        FCapacity = capacity;
        FOnHeap = true;
    }

    T *FData = nullptr;
    qsizetype FSize = 0;
    qsizetype FCapacity = 0;
    bool FOnHeap = false;
};

using NameIndex = QHash<QByteArrayView, qsizetype>;

// The name index of a large object, shared by objects with the same names in the same order
// (the rows of one reply). Built on first lookup; its keys point at the names of the objects that
// share it, so the parser shares it only between objects whose names come from one pool.
class Shape : public RefCounted {
public:
    ~Shape() { delete FIndex.load(std::memory_order_relaxed); }
    void Release() const noexcept
    {
        if (Unref())
            delete this;
    }
    const NameIndex &Index(const Slots<Member> &members) const;

private:
    mutable std::atomic<const NameIndex *> FIndex{nullptr};
};

// A parsed container and its slots live in its pool (inPool); the pool reference is released
// last, since that may free the memory the container itself occupies.
struct ArrayData {
    SharedRef<Pool> pool;
    Slots<Item> items;
    bool inPool = false;

    ArrayData() = default;
    ArrayData(const ArrayData &other);
    static void Destroy(ArrayData *data) noexcept
    {
        if (data->inPool)
            std::destroy_at(data);
        else
            delete data;
    }
};

struct ObjectData {
    SharedRef<Pool> pool;
    Slots<Member> members;
    bool inPool = false;

    ObjectData() = default;
    ObjectData(const ObjectData &other);
    ~ObjectData();
    static void Destroy(ObjectData *data) noexcept
    {
        if (data->inPool)
            std::destroy_at(data);
        else
            delete data;
    }

    qsizetype IndexOf(QAnyStringView name) const;
    // Every change of names or order drops the shared index.
    void Changed() noexcept;
    // For the parser: objects with the same names in the same order share one index.
    void ShareShape(const ObjectData &sameNames);

private:
    const Shape &GetShape() const;

    mutable std::atomic<const Shape *> FShape{nullptr};
};

// The parser and the writer work on Value's storage through this. A string or number either owns
// a heap block (FHeap) or borrows bytes of its container's pool.
class ValueAccess {
public:
    static QByteArrayView Text(const Value &v) noexcept { return {v.FPayload.text, qsizetype(v.FSize)}; }
    static ArrayData *Array(const Value &v) noexcept { return v.FPayload.array; }
    static ObjectData *Object(const Value &v) noexcept { return v.FPayload.object; }
    static bool IsBorrowed(const Value &v) noexcept
    {
        return !v.FHeap && v.FSize != 0 && (v.IsString() || v.IsNumber());
    }

    // `to` must be null; `from` becomes null.
    static void Steal(Value &to, Value &from) noexcept
    {
        Q_ASSERT(to.IsNull() && !to.FHeap);
        to.FKind = from.FKind;
        to.FHeap = from.FHeap;
        to.FSize = from.FSize;
        to.FPayload = from.FPayload;
        Clear(from);
    }
    // `to` must be null. The text lives in the pool of the container `to` is in.
    static void SetBorrowed(Value &to, ValueKind kind, const char *text, qsizetype size) noexcept
    {
        Q_ASSERT(to.IsNull() && !to.FHeap);
        Q_ASSERT(kind == ValueKind::String || kind == ValueKind::Number);
        Q_ASSERT(size >= 0 && size <= qsizetype(UINT32_MAX));
        to.FKind = kind;
        to.FSize = std::uint32_t(size);
        to.FPayload.text = text;
    }
    static void SetBool(Value &to, bool value) noexcept
    {
        Q_ASSERT(to.IsNull() && !to.FHeap);
        to.FKind = ValueKind::Bool;
        to.FSize = value ? 1 : 0;
    }
    // `to` must be null; the bytes are copied.
    static void SetOwned(Value &to, ValueKind kind, QByteArrayView text);
    static void SetArray(Value &to, ArrayData *data) noexcept
    {
        Q_ASSERT(to.IsNull() && !to.FHeap && data);
        to.FKind = ValueKind::Array;
        to.FHeap = true;
        to.FPayload.array = data;
    }
    static void SetObject(Value &to, ObjectData *data) noexcept
    {
        Q_ASSERT(to.IsNull() && !to.FHeap && data);
        to.FKind = ValueKind::Object;
        to.FHeap = true;
        to.FPayload.object = data;
    }
    // A borrowed text becomes the value's own, for a value that leaves its container.
    static void MakeOwned(Value &v);
    // Frees what `v` holds and makes it null.
    static void Reset(Value &v) noexcept
    {
        if (v.FHeap)
            v.FreeHeap();
        Clear(v);
    }
    // Deep copy into a container of the same pool: borrowed texts stay borrowed. `to` must be null.
    static void CopyWithinPool(Value &to, const Value &from);

private:
    static void Clear(Value &v) noexcept
    {
        v.FKind = ValueKind::Null;
        v.FHeap = false;
        v.FSize = 0;
        v.FPayload.text = nullptr;
    }
};

inline Item::Item(Value &&from) noexcept { ValueAccess::Steal(value, from); }

inline Item::Item(Item &&other) noexcept { ValueAccess::Steal(value, other.value); }

inline Item &Item::operator=(Item &&other) noexcept
{
    if (this != &other) {
        ValueAccess::Reset(value);
        ValueAccess::Steal(value, other.value);
    }
    return *this;
}

inline Member::Member(NameRef &&n, Value &&from) noexcept : name(std::move(n))
{
    ValueAccess::Steal(value, from);
}

inline Member::Member(Member &&other) noexcept : name(std::move(other.name))
{
    ValueAccess::Steal(value, other.value);
}

inline Member &Member::operator=(Member &&other) noexcept
{
    if (this != &other) {
        name = std::move(other.name);
        ValueAccess::Reset(value);
        ValueAccess::Steal(value, other.value);
    }
    return *this;
}

enum class NumberFault { None, Invalid, LeadingZero };

// The end of the JSON number that starts at `p`; on a fault, `p` itself and `fault` says why.
inline const char *ScanNumber(const char *p, const char *end, NumberFault &fault) noexcept
{
    const char *start = p;
    auto digit = [&](const char *q) { return q < end && unsigned(*q - '0') <= 9; };
    fault = NumberFault::Invalid;
    if (p < end && *p == '-')
        ++p;
    if (!digit(p))
        return start;
    if (*p == '0') {
        ++p;
        if (digit(p)) {
            fault = NumberFault::LeadingZero;
            return start;
        }
    } else {
        while (digit(p))
            ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        if (!digit(p))
            return start;
        while (digit(p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (!digit(p))
            return start;
        while (digit(p))
            ++p;
    }
    fault = NumberFault::None;
    return p;
}

} // namespace Json
