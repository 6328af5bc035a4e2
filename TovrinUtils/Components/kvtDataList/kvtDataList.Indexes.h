#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Rtl/Rtl.Variant.h"

#include <QCollator>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <span>
#include <vector>

class TkvtDataRecord;

// The table's in-memory indexes over record numbers: a hash index for equality lookups, a B-tree
// over values of any non-text kind and a B-tree over texts. They hold RecNos, never records; the
// table turns results back into records, guards the indexes with its lock and keeps them current.

// Minimum degree of every tree the table creates: up to 127 keys per node.
inline constexpr int kBTreeMinDegree = 64;

// A list of 32-bit integers (RecNos, word numbers) in insertion order. Most keys of an index hold
// one or two entries, so those live inline. The list knows whether it is strictly ascending, which
// keeps the presence check of lists built in RecNo order constant-time.
class TkvtIntList {
public:
    TkvtIntList() noexcept : FCount(0), FAscending(1) {}
    TkvtIntList(const TkvtIntList &AOther);
    TkvtIntList(TkvtIntList &&AOther) noexcept
        : FCapacity(AOther.FCapacity), FCount(AOther.FCount), FAscending(AOther.FAscending), FStorage(AOther.FStorage)
    {
        AOther.Reset();
    }
    TkvtIntList &operator=(const TkvtIntList &AOther);
    TkvtIntList &operator=(TkvtIntList &&AOther) noexcept
    {
        if (this != &AOther) {
            Release();
            FCapacity = AOther.FCapacity;
            FCount = AOther.FCount;
            FAscending = AOther.FAscending;
            FStorage = AOther.FStorage;
            AOther.Reset();
        }
        return *this;
    }
    ~TkvtIntList() { Release(); }

    qsizetype Count() const noexcept { return FCount; }
    bool IsEmpty() const noexcept { return FCount == 0; }
    const qint32 *begin() const noexcept { return Data(); }
    const qint32 *end() const noexcept { return Data() + FCount; }
    qint32 operator[](qsizetype AIndex) const
    {
        Q_ASSERT(AIndex >= 0 && AIndex < qsizetype(FCount));
        return Data()[AIndex];
    }
    qint32 Last() const
    {
        Q_ASSERT(FCount > 0);
        return Data()[FCount - 1];
    }

    bool Contains(qint32 AValue) const;
    void Append(qint32 AValue);
    // Removes the first occurrence; false when the value is not in the list.
    bool RemoveFirst(qint32 AValue);
    void AppendTo(QList<qint32> &ATarget) const;
    QList<qint32> ToList() const;

private:
    static constexpr qint32 kInlineCapacity = 2;
    union TStorage {
        qint32 Inline[kInlineCapacity];
        qint32 *Heap;
    };

    bool IsInline() const noexcept { return FCapacity == kInlineCapacity; }
    const qint32 *Data() const noexcept { return IsInline() ? FStorage.Inline : FStorage.Heap; }
    qint32 *Data() noexcept { return IsInline() ? FStorage.Inline : FStorage.Heap; }
    void Reserve(qint32 ACapacity);
    void Reset() noexcept
    {
        FCapacity = kInlineCapacity;
        FCount = 0;
        FAscending = 1;
    }
    void Release() noexcept
    {
        if (!IsInline())
            delete[] FStorage.Heap;
        Reset();
    }

    qint32 FCapacity = kInlineCapacity;
    quint32 FCount : 31;
    quint32 FAscending : 1;
    TStorage FStorage{};
};

// Text keys to integer lists, by open addressing over one shared text buffer: a lookup takes a
// view and never allocates, and a million keys cost a few large allocations instead of a million
// small ones. An entry keeps its number while it lives; freed numbers are reused.
class TkvtTextMap {
public:
    void Reserve(qsizetype AKeyCount);
    // -1 when absent.
    qint32 Find(QStringView AKey) const;
    qint32 FindOrAdd(QStringView AKey, bool &AAdded) { return FindOrAdd(AKey, HashOf(AKey), AAdded); }
    // The same with the key's KeyHash computed before, as a batch does after Prefetch.
    qint32 FindOrAdd(QStringView AKey, quint32 AHash, bool &AAdded);
    static quint32 KeyHash(QStringView AKey) { return HashOf(AKey); }
    // Starts loading the slot where a key of this hash is looked for.
    void Prefetch(quint32 AHash) const
    {
        if (!FSlots.empty())
            __builtin_prefetch(&FSlots[AHash & FMask]);
    }
    void Remove(qint32 AId);
    void Clear();

    qsizetype Count() const { return FCount; }
    // Every entry number lies below this.
    qint32 IdBound() const { return qint32(FEntries.size()); }
    bool IsLive(qint32 AId) const { return AId >= 0 && AId < IdBound() && FEntries[size_t(AId)].Offset != kFreeEntry; }
    // Valid until the next change of this map.
    QStringView Key(qint32 AId) const
    {
        Q_ASSERT(IsLive(AId));
        const TEntry &entry = FEntries[size_t(AId)];
        return QStringView(FText.data() + entry.Offset, qsizetype(entry.Length));
    }
    TkvtIntList &Values(qint32 AId)
    {
        Q_ASSERT(IsLive(AId));
        return FEntries[size_t(AId)].Values;
    }
    const TkvtIntList &Values(qint32 AId) const
    {
        Q_ASSERT(IsLive(AId));
        return FEntries[size_t(AId)].Values;
    }

private:
    static constexpr quint32 kFreeEntry = 0xFFFFFFFFu;
    struct TEntry {
        quint32 Offset;
        quint32 Length;
        TkvtIntList Values;
    };
    struct TSlot {
        quint32 Hash;
        qint32 Id;   // -1: empty
    };

    static quint32 HashOf(QStringView AKey);
    // The slot holding the key, or the empty slot where its probe ends.
    size_t Probe(QStringView AKey, quint32 AHash) const;
    void Rehash(size_t ASlotCount);
    void CompactText();

    std::vector<char16_t> FText;
    std::vector<TEntry> FEntries;
    std::vector<qint32> FFreeIds;
    std::vector<TSlot> FSlots;
    size_t FMask = 0;
    qsizetype FCount = 0;
    qsizetype FGarbage = 0;   // text of removed keys
};

// Equality lookups: key text of a value to its RecNos in insertion order. Null and the empty text
// share one key, and values of different kinds share a key when their texts are equal.
class TkvtHashIndex {
public:
    // Presized for AExpectedCapacity keys when it is above 0.
    TkvtHashIndex(const QString &AFieldName, bool ACaseSensitive, int AExpectedCapacity);

    const QString &FieldName() const { return FFieldName; }
    bool CaseSensitive() const { return FCaseSensitive; }

    // The record's value read with GetField; the RecNo is added unless its key already lists it.
    void AddRecord(const TkvtDataRecord *ARecord);
    // The stored cell under the lower-cased name, appended without the presence check.
    void AddRecordFast(const TkvtDataRecord *ARecord);
    // The same for a stored cell the caller has read already, as a bulk build does.
    void AddValueFast(qint32 ARecNo, const TFieldValue &AValue);
    // Many such cells at once: each key's slot is fetched while the keys before it are added.
    void AddValuesFast(std::span<const qint32> ARecNos, std::span<const TFieldValue> AValues);
    void RemoveRecord(const TkvtDataRecord *ARecord);
    // Moves the RecNo from AOldValue's key to the key of the record's current value.
    void UpdateRecord(const TkvtDataRecord *ARecord, const TFieldValue &AOldValue);

    QList<qint32> Find(const TFieldValue &AValue) const;
    // 0 when the key is absent.
    qint32 FindFirst(const TFieldValue &AValue) const;
    bool ContainsKey(const TFieldValue &AValue) const;
    int GetKeyCount() const { return int(FData.Count()); }
    int GetTotalCount() const { return FTotalCount; }
    void Clear();

    QString NormalizeKey(const TFieldValue &AValue) const;

private:
    class TKey;

    void AddKey(QStringView AKey, qint32 ARecNo, bool ACheckPresence);
    void RemoveKey(QStringView AKey, qint32 ARecNo);

    QString FFieldName;
    QString FFieldNameLower;
    bool FCaseSensitive;
    TkvtTextMap FData;
    int FTotalCount = 0;
};

template <typename TNode>
class TBTreeAlgorithms;

// Node of the value tree. A node is full at 2t-1 keys; an inner node has one child more than keys.
class TBTreeNode {
public:
    // Opaque outside the index source.
    struct TKey;

    ~TBTreeNode();
    TBTreeNode(const TBTreeNode &) = delete;
    TBTreeNode &operator=(const TBTreeNode &) = delete;

    int KeyCount() const;
    Rtl::TVariant Key(int AIndex) const;
    QList<Rtl::TVariant> Keys() const;
    const TkvtIntList &RecNos(int AIndex) const
    {
        Q_ASSERT(AIndex >= 0 && size_t(AIndex) < FRecNos.size());
        return FRecNos[size_t(AIndex)];
    }
    int ChildCount() const { return int(FChildren.size()); }
    const TBTreeNode &Child(int AIndex) const
    {
        Q_ASSERT(AIndex >= 0 && AIndex < ChildCount());
        return *FChildren[size_t(AIndex)];
    }
    bool IsLeaf() const { return FIsLeaf; }
    int MinDegree() const { return FMinDegree; }

private:
    friend class TkvtBTreeIndex;
    friend class TBTreeAlgorithms<TBTreeNode>;

    TBTreeNode(bool AIsLeaf, int AMinDegree);

    std::vector<TKey> FKeys;
    std::vector<TkvtIntList> FRecNos;
    std::vector<std::unique_ptr<TBTreeNode>> FChildren;
    bool FIsLeaf;
    int FMinDegree;
};

// B-tree over values as TFieldValue::AsVariant gives them. Keys are unique; every RecNo of a key
// sits in the key's list in insertion order. Removal never restructures the tree.
class TkvtBTreeIndex {
public:
    TkvtBTreeIndex(const QString &AFieldName, int AMinDegree);
    ~TkvtBTreeIndex();

    const QString &FieldName() const { return FFieldName; }   // lower-cased
    int Count() const { return FCount; }
    bool InsertWasDuplicate() const { return FInsertWasDuplicate; }
    const TBTreeNode &Root() const { return *FRoot; }

    // Comparisons that the variant kinds do not allow raise Rtl::EVariantTypeCastError.
    void Insert(const Rtl::TVariant &AKey, qint32 ARecNo);
    void Remove(const Rtl::TVariant &AKey, qint32 ARecNo);

    QList<qint32> FindEqual(const Rtl::TVariant &AKey) const;
    QList<qint32> FindGreater(const Rtl::TVariant &AKey, bool AInclusive) const;
    QList<qint32> FindLess(const Rtl::TVariant &AKey, bool AInclusive) const;
    QList<qint32> FindRange(const Rtl::TVariant &AMinKey, const Rtl::TVariant &AMaxKey, bool AIncludeMin,
                            bool AIncludeMax) const;
    QList<qint32> GetAllAscending() const;
    QList<qint32> GetAllDescending() const;
    // ACount counts RecNos, not keys.
    QList<qint32> GetTopN(int ACount, bool AAscending) const;
    // Null when the leftmost (rightmost) leaf holds no key.
    Rtl::TVariant GetMin() const;
    Rtl::TVariant GetMax() const;
    void Clear();

    // Negative, zero or positive: null first, integers as 64-bit, integers and floats as doubles,
    // texts by code units, everything else by the general variant comparison.
    static int CompareKeys(const Rtl::TVariant &A, const Rtl::TVariant &B);

private:
    QString FFieldName;
    std::unique_ptr<TBTreeNode> FRoot;
    int FMinDegree;
    int FCount = 0;
    bool FInsertWasDuplicate = false;
};

// Node of the text tree; the same shape as TBTreeNode with text keys.
class TStringBTreeNode {
public:
    // Opaque outside the index source.
    struct TKey;

    ~TStringBTreeNode();
    TStringBTreeNode(const TStringBTreeNode &) = delete;
    TStringBTreeNode &operator=(const TStringBTreeNode &) = delete;

    int KeyCount() const;
    QStringList Keys() const;
    const TkvtIntList &RecNos(int AIndex) const
    {
        Q_ASSERT(AIndex >= 0 && size_t(AIndex) < FRecNos.size());
        return FRecNos[size_t(AIndex)];
    }
    int ChildCount() const { return int(FChildren.size()); }
    const TStringBTreeNode &Child(int AIndex) const
    {
        Q_ASSERT(AIndex >= 0 && AIndex < ChildCount());
        return *FChildren[size_t(AIndex)];
    }
    bool IsLeaf() const { return FIsLeaf; }
    int MinDegree() const { return FMinDegree; }

private:
    friend class TkvtStringBTreeIndex;
    friend class TBTreeAlgorithms<TStringBTreeNode>;

    TStringBTreeNode(bool AIsLeaf, int AMinDegree);

    std::vector<TKey> FKeys;
    std::vector<TkvtIntList> FRecNos;
    std::vector<std::unique_ptr<TStringBTreeNode>> FChildren;
    bool FIsLeaf;
    int FMinDegree;
};

// B-tree over texts in the Russian linguistic order, ignoring case; texts that order finds equal
// are one key. Callers pass keys already lower-cased.
class TkvtStringBTreeIndex {
public:
    TkvtStringBTreeIndex(const QString &AFieldName, int AMinDegree);
    ~TkvtStringBTreeIndex();

    const QString &FieldName() const { return FFieldName; }   // as passed in
    int Count() const { return FCount; }
    bool InsertWasDuplicate() const { return FInsertWasDuplicate; }
    const TStringBTreeNode &Root() const { return *FRoot; }

    void Insert(const QString &AKey, qint32 ARecNo);
    void Remove(const QString &AKey, qint32 ARecNo);
    QList<qint32> Search(const QString &AKey) const;
    QList<qint32> GetAllAscending() const;
    QList<qint32> GetAllDescending() const;
    void Clear();

private:
    QString FFieldName;
    // One collator per tree: a tree built on a pool thread never shares it.
    QCollator FCollator;
    std::unique_ptr<TStringBTreeNode> FRoot;
    int FMinDegree;
    int FCount = 0;
    bool FInsertWasDuplicate = false;
};
