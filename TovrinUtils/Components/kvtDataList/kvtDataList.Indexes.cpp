/*
 * Stores which records hold which field values, in a hash index and two B-tree indexes that map a
 * key to the RecNos holding it. The RecNos of a key sit in a compact integer list, and the hash
 * index finds that list through an open-addressing text map. Both trees run the same node
 * algorithms, supplied with functions that compare keys by variant value or by Russian collation.
 * An update turns a value into its key, finds or creates the list of that key, changes the list
 * and adjusts the counters. Removal needs the same key the record was added under, since no index
 * remembers a record's key.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Indexes.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.TextFold_p.h"

#include "Platform/Rtl/Rtl.Strings.h"

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

static_assert(sizeof(TkvtIntList) == 16, "a list is its capacity, count and two inline entries");

// ---------------------------------------------------------------------------------------------
// TkvtIntList

TkvtIntList::TkvtIntList(const TkvtIntList &AOther) : FCount(0), FAscending(1)
{
    // The count is still 0 here, so Reserve allocates without copying anything; the entries follow
    // in one block. An exact order flag is copied too, because Contains and RemoveFirst choose
    // their search by it.
    Reserve(qint32(AOther.FCount));
    std::memcpy(Data(), AOther.Data(), sizeof(qint32) * AOther.FCount);
    FCount = AOther.FCount;
    FAscending = AOther.FAscending;
}

TkvtIntList &TkvtIntList::operator=(const TkvtIntList &AOther)
{
    // The copy is built before this list is touched, so a failed allocation leaves the target as
    // it was.
    if (this != &AOther) {
        TkvtIntList copy(AOther);
        *this = std::move(copy);
    }
    return *this;
}

void TkvtIntList::Reserve(qint32 ACapacity)
{
    // Capacity only grows. Heap capacities start at 4 and double: a request for 3 entries gives 4,
    // a request for 5 gives 8. Doubling keeps the cost of repeated appends low.
    if (ACapacity <= FCapacity)
        return;
    qint32 capacity = std::max<qint32>(4, FCapacity);
    while (capacity < ACapacity)
        capacity *= 2;
    auto *heap = new qint32[size_t(capacity)];
    // The old entries must be copied out before the old block is freed and before the pointer and
    // the capacity are replaced.
    std::memcpy(heap, Data(), sizeof(qint32) * FCount);
    if (!IsInline())
        delete[] FStorage.Heap;
    FStorage.Heap = heap;
    FCapacity = capacity;
}

// Uses binary search while the list is strictly ascending and a linear scan once it is not, so a
// lookup in an unordered list costs time in proportion to its length.
bool TkvtIntList::Contains(qint32 AValue) const
{
    const qint32 *first = begin();
    const qint32 *last = end();
    if (FAscending) {
        // Lists filled in RecNo order answer from their last entry alone.
        if (FCount == 0 || last[-1] < AValue)
            return false;
        return std::binary_search(first, last, AValue);
    }
    return std::find(first, last, AValue) != last;
}

void TkvtIntList::Append(qint32 AValue)
{
    // The list grows before the data pointer is taken, because Reserve may move the entries.
    if (qint32(FCount) == FCapacity)
        Reserve(FCapacity + 1);
    qint32 *data = Data();
    // An equal value clears the flag as well, so a set flag also means there are no duplicates.
    // Appending 7 to 3, 7 clears it, and so does appending 5. Removing entries later does not set
    // it again.
    if (FCount > 0 && data[FCount - 1] >= AValue)
        FAscending = 0;
    data[FCount] = AValue;
    FCount = FCount + 1;
}

// Removes one occurrence and keeps the order of the rest. With duplicates present, each call takes
// away the earliest one left.
bool TkvtIntList::RemoveFirst(qint32 AValue)
{
    qint32 *first = Data();
    qint32 *last = first + FCount;
    qint32 *found = FAscending ? std::lower_bound(first, last, AValue) : std::find(first, last, AValue);
    // The binary search returns the first entry not below the value, which may be a different
    // number, so the entry itself has to be checked. Looking for 5 in 3, 7 stops at 7 and must
    // report false.
    if (found == last || *found != AValue)
        return false;
    // Source and target overlap when more than one entry follows, which memmove allows and memcpy
    // does not. An ascending list stays ascending after the gap closes, so the flag needs no
    // change.
    std::memmove(found, found + 1, sizeof(qint32) * size_t(last - found - 1));
    FCount = FCount - 1;
    return true;
}

void TkvtIntList::AppendTo(QList<qint32> &ATarget) const
{
    using TIterator = QList<qint32>::const_iterator;
    // Wrapping the raw pointers as list iterators selects the range form of append, which adds the
    // entries in one step.
    ATarget.append(TIterator(begin()), TIterator(end()));
}

QList<qint32> TkvtIntList::ToList() const { return QList<qint32>(begin(), end()); }

// ---------------------------------------------------------------------------------------------
// TkvtTextMap

namespace {

// Linear probing stays short below this load.
constexpr size_t kMaxLoadPercent = 70;
// Must be a power of two: slot counts only double from here, and probing wraps around with a bit
// mask that works for powers of two alone.
constexpr size_t kMinSlots = 16;

// The smallest slot count that holds the keys within the load limit. For 11 keys, 1100 does not
// exceed 16 * 70 = 1120, so 16 slots do; for 12 keys, 1200 exceeds it and the result is 32.
size_t SlotsFor(qsizetype AKeyCount)
{
    size_t count = kMinSlots;
    while (size_t(AKeyCount) * 100 > count * kMaxLoadPercent)
        count *= 2;
    return count;
}

} // namespace

quint32 TkvtTextMap::HashOf(QStringView AKey)
{
    // The fixed seed makes equal texts hash alike across calls, which stored and precomputed
    // hashes depend on. The upper half is folded into the lower so that a 64-bit hash keeps its
    // influence in 32 bits; widening before the shift keeps it valid where size_t has 32 bits.
    const size_t hash = qHash(AKey, 0);
    return quint32(hash ^ (quint64(hash) >> 32));
}

// Returns the slot holding the key or, if the key is absent, the free slot where it belongs.
// Comparing the stored hash first avoids reading the key text for most mismatches.
size_t TkvtTextMap::Probe(QStringView AKey, quint32 AHash) const
{
    Q_ASSERT(!FSlots.empty());
    // The loop has no other exit than a match or a free slot. It ends because the load limit
    // leaves some slots free.
    for (size_t i = AHash & FMask;; i = (i + 1) & FMask) {
        const TSlot slot = FSlots[i];
        if (slot.Id < 0 || (slot.Hash == AHash && Key(slot.Id) == AKey))
            return i;
    }
}

void TkvtTextMap::Reserve(qsizetype AKeyCount)
{
    // Keys are short codes, numbers and names: room for a few characters each saves the regrowth.
    constexpr size_t kExpectedKeyLength = 8;
    FText.reserve(size_t(AKeyCount) * kExpectedKeyLength);
    FEntries.reserve(size_t(AKeyCount));
    // The table is rebuilt only when it has to become larger, so reserving less than the present
    // size keeps it. For 1000 keys the table gets 2048 slots, as 1024 slots would pass the load
    // limit.
    if (SlotsFor(AKeyCount) > FSlots.size())
        Rehash(SlotsFor(AKeyCount));
}

// Places every slot again under the new mask. ASlotCount must be a power of two larger than the
// number of keys. Ids and key texts stay where they are, so ids held by callers remain valid.
void TkvtTextMap::Rehash(size_t ASlotCount)
{
    std::vector<TSlot> old = std::exchange(FSlots, std::vector<TSlot>(ASlotCount, TSlot{0, -1}));
    FMask = ASlotCount - 1;
    for (const TSlot slot : old) {
        if (slot.Id < 0)
            continue;
        // The stored hash saves reading the text again. The keys are known to be distinct, so the
        // first free slot will do without comparing any.
        size_t i = slot.Hash & FMask;
        while (FSlots[i].Id >= 0)
            i = (i + 1) & FMask;
        FSlots[i] = slot;
    }
}

qint32 TkvtTextMap::Find(QStringView AKey) const
{
    // An empty map may have no slots at all, which Probe does not accept.
    if (FCount == 0)
        return -1;
    return FSlots[Probe(AKey, HashOf(AKey))].Id;
}

// Returns the id of the key, giving it a new entry with an empty value list if it is absent. AHash
// must be the hash of AKey as HashOf computes it, which lets callers compute it early and request
// the slot. A view of the text from Key may dangle after a call that adds a key.
qint32 TkvtTextMap::FindOrAdd(QStringView AKey, quint32 AHash, bool &AAdded)
{
    // The key must not be a view into this map: adding it may move the text.
    Q_ASSERT(std::less<>()(AKey.utf16(), FText.data()) || !std::less<>()(AKey.utf16(), FText.data() + FText.size()));
    Q_ASSERT(AHash == HashOf(AKey));
    const quint32 hash = AHash;
    // Growing has to come before probing, since a rehash would make the found slot index
    // meaningless. It is checked even when the key turns out to be present. With 16 slots, a call
    // made while 11 keys are stored doubles the table to 32.
    if (FSlots.empty() || size_t(FCount + 1) * 100 > FSlots.size() * kMaxLoadPercent)
        Rehash(std::max(kMinSlots, FSlots.size() * 2));
    const size_t slot = Probe(AKey, hash);
    AAdded = FSlots[slot].Id < 0;
    if (!AAdded)
        return FSlots[slot].Id;

    // Offsets must stay below the marker that tags a free entry, otherwise a live entry could be
    // taken for a removed one.
    Q_ASSERT(FText.size() + size_t(AKey.size()) < kFreeEntry);
    const quint32 offset = quint32(FText.size());
    FText.insert(FText.end(), AKey.utf16(), AKey.utf16() + AKey.size());
    qint32 id;
    if (FFreeIds.empty()) {
        id = qint32(FEntries.size());
        FEntries.push_back(TEntry{offset, quint32(AKey.size()), TkvtIntList()});
    } else {
        // A released id is used again, so an id kept beyond the removal of its key may later
        // denote another key. Only offset and length are set here, because Remove has already
        // emptied the value list.
        id = FFreeIds.back();
        FFreeIds.pop_back();
        FEntries[size_t(id)].Offset = offset;
        FEntries[size_t(id)].Length = quint32(AKey.size());
    }
    FSlots[slot] = TSlot{hash, id};
    ++FCount;
    return id;
}

// Takes the key out of the slot table, releases its list and puts its id up for reuse. The id must
// be live; a reference to its values must not be used afterwards as if it still belonged to the
// key.
void TkvtTextMap::Remove(qint32 AId)
{
    Q_ASSERT(IsLive(AId));
    TEntry &entry = FEntries[size_t(AId)];
    // The home slot is computed while the entry still has its text. From there the chain is
    // followed by id, which needs no text comparison.
    size_t hole = HashOf(Key(AId)) & FMask;
    while (FSlots[hole].Id != AId)
        hole = (hole + 1) & FMask;
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    for (size_t next = (hole + 1) & FMask; FSlots[next].Id >= 0; next = (next + 1) & FMask) {
        const size_t home = FSlots[next].Hash & FMask;
        // An entry may fill the hole unless its home lies after the hole on the way to its present
        // slot, as probing from home would then miss it. With the hole at 3 and the entry at 5,
        // home 3 may move but home 4 must stay. The second form covers a chain that wraps: with
        // the hole at 14 and the entry at 1, home 14 may move, while homes 15, 0 and 1 stay.
        const bool mayMove = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (mayMove) {
            FSlots[hole] = FSlots[next];
            hole = next;
        }
    }
    FSlots[hole] = TSlot{0, -1};
    // The characters stay in the shared text buffer for now and are only counted as garbage, which
    // keeps a single removal cheap.
    FGarbage += qsizetype(entry.Length);
    entry.Offset = kFreeEntry;
    entry.Length = 0;
    entry.Values = TkvtIntList();
    FFreeIds.push_back(AId);
    --FCount;
    constexpr qsizetype kMinGarbage = 4096;
    // Compacting copies all live text, so it waits until the garbage passes a minimum and makes up
    // more than half of the buffer.
    if (FGarbage > kMinGarbage && FGarbage * 2 > qsizetype(FText.size()))
        CompactText();
}

// Copies the texts of live entries together and adjusts their offsets. Ids, hashes and slots do
// not depend on offsets and stay unchanged, but every view of a key text taken earlier becomes
// invalid.
void TkvtTextMap::CompactText()
{
    std::vector<char16_t> text;
    text.reserve(FText.size() - size_t(FGarbage));
    for (TEntry &entry : FEntries) {
        if (entry.Offset == kFreeEntry)
            continue;
        const quint32 offset = quint32(text.size());
        text.insert(text.end(), FText.begin() + entry.Offset, FText.begin() + entry.Offset + entry.Length);
        entry.Offset = offset;
    }
    FText = std::move(text);
    FGarbage = 0;
}

// Replaces the whole map, so earlier ids lose their meaning and reserved room is given up.
void TkvtTextMap::Clear() { *this = TkvtTextMap(); }

// ---------------------------------------------------------------------------------------------
// TkvtHashIndex

// The key text of a value without a heap allocation for the common cells: integers are
// written into a small buffer, texts that lower-casing leaves alone are used in place.
class TkvtHashIndex::TKey {
public:
    // The view may point into the value passed in or into this object's own buffers, so the value
    // has to outlive the key. A null leaves the view empty, which gives a null cell and an empty
    // text the same key. An integer 5 and the text "5" share a key as well.
    TKey(const TFieldValue &AValue, bool ACaseSensitive)
    {
        switch (AValue.FieldType()) {
        case TThSafeFieldType::tftNull: return;
        case TThSafeFieldType::tftInteger: FView = Digits(AValue.IntValue()); return;
        case TThSafeFieldType::tftString:
            FView = ACaseSensitive ? QStringView(AValue.StringValue())
                                   : kvtTextFold::Lowered(AValue.StringValue(), FFolded, FText);
            return;
        default:
            FText = ACaseSensitive ? AValue.AsString() : Rtl::AnsiLowerCase(AValue.AsString());
            FView = FText;
            return;
        }
    }
    // A copy would carry a view into the buffers of the object it was copied from, so copying is
    // ruled out.
    TKey(const TKey &) = delete;
    TKey &operator=(const TKey &) = delete;

    QStringView View() const { return FView; }

private:
    // Decimal digits with a leading "-", as the cell's text has them.
    QStringView Digits(qint64 AValue)
    {
        // Negating as unsigned keeps the lowest qint64 correct, whose magnitude does not fit a
        // signed 64-bit number.
        quint64 magnitude = AValue < 0 ? 0 - quint64(AValue) : quint64(AValue);
        char16_t *end = FDigits + kDigitsSize;
        char16_t *p = end;
        // Digits are written from the buffer's end towards its front: -42 writes 2, then 4, then
        // the sign. Testing after the first digit makes zero come out as "0" and not as an empty
        // text.
        do {
            *--p = char16_t(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (AValue < 0)
            *--p = u'-';
        return QStringView(p, end - p);
    }

    // The longest result, the lowest qint64, takes 19 digits and a sign, so 24 characters suffice.
    static constexpr qsizetype kDigitsSize = 24;
    char16_t FDigits[kDigitsSize];
    kvtTextFold::TFoldBuffer FFolded;
    QString FText;
    QStringView FView;
};

TkvtHashIndex::TkvtHashIndex(const QString &AFieldName, bool ACaseSensitive, int AExpectedCapacity)
    : FFieldName(AFieldName), FFieldNameLower(Rtl::AnsiLowerCase(AFieldName)), FCaseSensitive(ACaseSensitive)
{
    if (AExpectedCapacity > 0)
        FData.Reserve(AExpectedCapacity);
}

QString TkvtHashIndex::NormalizeKey(const TFieldValue &AValue) const
{
    return TKey(AValue, FCaseSensitive).View().toString();
}

// Without the presence check a RecNo can enter the same list twice and is then counted twice; the
// fast paths skip the check and rely on each record being added once.
void TkvtHashIndex::AddKey(QStringView AKey, qint32 ARecNo, bool ACheckPresence)
{
    bool added = false;
    TkvtIntList &list = FData.Values(FData.FindOrAdd(AKey, added));
    if (ACheckPresence && list.Contains(ARecNo))
        return;
    list.Append(ARecNo);
    ++FTotalCount;
}

void TkvtHashIndex::RemoveKey(QStringView AKey, qint32 ARecNo)
{
    const qint32 id = FData.Find(AKey);
    // An unknown key or a RecNo not listed under it changes nothing, including the total.
    if (id < 0 || !FData.Values(id).RemoveFirst(ARecNo))
        return;
    --FTotalCount;
    // A key leaves the map with its last RecNo. ContainsKey and FindFirst depend on this, as they
    // take a key's presence to mean that it has records.
    if (FData.Values(id).IsEmpty())
        FData.Remove(id);
    Q_ASSERT(FTotalCount >= FData.Count());
}

void TkvtHashIndex::AddRecord(const TkvtDataRecord *ARecord)
{
    Q_ASSERT(ARecord);
    // The value is held in a local because the key may be a view into its text.
    const TFieldValue value = ARecord->GetField(FFieldName);
    AddKey(TKey(value, FCaseSensitive).View(), ARecord->RecNo(), true);
}

void TkvtHashIndex::AddRecordFast(const TkvtDataRecord *ARecord)
{
    Q_ASSERT(ARecord);
    AddValueFast(ARecord->RecNo(), ARecord->GetFieldDirect(FFieldNameLower));
}

void TkvtHashIndex::AddValueFast(qint32 ARecNo, const TFieldValue &AValue)
{
    AddKey(TKey(AValue, FCaseSensitive).View(), ARecNo, false);
}

// Adds many records at once, pairing the two spans by position. No presence check is made, so each
// record must be new to the index.
void TkvtHashIndex::AddValuesFast(std::span<const qint32> ARecNos, std::span<const TFieldValue> AValues)
{
    Q_ASSERT(ARecNos.size() == AValues.size());
    // A key's slot is a cache miss in a large map: the keys of a group are hashed and their slots
    // requested first, then added in order.
    constexpr size_t kGroup = 16;
    // Keys are built in place since they cannot be copied, and refilling an element destroys the
    // key of the previous group. Forty values are handled in groups of 16, 16 and 8.
    std::optional<TKey> keys[kGroup];
    quint32 hashes[kGroup];
    for (size_t from = 0; from < AValues.size(); from += kGroup) {
        const size_t size = std::min(kGroup, AValues.size() - from);
        for (size_t i = 0; i < size; ++i) {
            hashes[i] = TkvtTextMap::KeyHash(keys[i].emplace(AValues[from + i], FCaseSensitive).View());
            FData.Prefetch(hashes[i]);
        }
        for (size_t i = 0; i < size; ++i) {
            bool added = false;
            // Adding a key may rebuild the table in the middle of a group. The hashes stay valid
            // then; only the benefit of the slots requested earlier is lost.
            FData.Values(FData.FindOrAdd(keys[i]->View(), hashes[i], added)).Append(ARecNos[from + i]);
            ++FTotalCount;
        }
    }
}

void TkvtHashIndex::RemoveRecord(const TkvtDataRecord *ARecord)
{
    Q_ASSERT(ARecord);
    // The key comes from the record's present value, so this has to run while the record still
    // holds the value it was indexed under. UpdateRecord serves a record that has already changed.
    const TFieldValue value = ARecord->GetField(FFieldName);
    RemoveKey(TKey(value, FCaseSensitive).View(), ARecord->RecNo());
}

// The record must already hold its new value, with the former one passed in AOldValue.
void TkvtHashIndex::UpdateRecord(const TkvtDataRecord *ARecord, const TFieldValue &AOldValue)
{
    Q_ASSERT(ARecord);
    const TFieldValue newValue = ARecord->GetField(FFieldName);
    const TKey oldKey(AOldValue, FCaseSensitive);
    const TKey newKey(newValue, FCaseSensitive);
    // Without case sensitivity a change from "Abc" to "ABC" gives the same key. Returning here
    // also keeps the record's place in the list, which removing and adding would move to the end.
    if (oldKey.View() == newKey.View())
        return;
    RemoveKey(oldKey.View(), ARecord->RecNo());
    AddKey(newKey.View(), ARecord->RecNo(), true);
}

QList<qint32> TkvtHashIndex::Find(const TFieldValue &AValue) const
{
    const qint32 id = FData.Find(TKey(AValue, FCaseSensitive).View());
    return id < 0 ? QList<qint32>() : FData.Values(id).ToList();
}

// Returns the RecNo that has been in the key's list longest, or 0 when the key is unknown.
qint32 TkvtHashIndex::FindFirst(const TFieldValue &AValue) const
{
    const qint32 id = FData.Find(TKey(AValue, FCaseSensitive).View());
    if (id < 0)
        return 0;
    Q_ASSERT(!FData.Values(id).IsEmpty());
    return FData.Values(id)[0];
}

bool TkvtHashIndex::ContainsKey(const TFieldValue &AValue) const
{
    return FData.Find(TKey(AValue, FCaseSensitive).View()) >= 0;
}

void TkvtHashIndex::Clear()
{
    FData.Clear();
    FTotalCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Node algorithms shared by both trees

template <typename TNode>
class TBTreeAlgorithms {
public:
    using TKey = typename TNode::TKey;

    // Where a key belongs in one node: the index of its equal key, or the insertion position
    // (which is also the child to descend into).
    struct TPlace {
        // For an inner node, position i is also the child whose keys lie between key i - 1 and key
        // i.
        int Index;
        bool Equal;
    };

    // Nodes have a minimum degree t: at most 2t - 1 keys, each with a RecNo list at the same
    // index, and an inner node has one child more than it has keys.
    static std::unique_ptr<TNode> NewNode(bool AIsLeaf, int AMinDegree)
    {
        std::unique_ptr<TNode> node(new TNode(AIsLeaf, AMinDegree));
        // Nodes never grow past a full node, so inserting into one never reallocates.
        node->FKeys.reserve(size_t(2 * AMinDegree - 1));
        node->FRecNos.reserve(size_t(2 * AMinDegree - 1));
        if (!AIsLeaf)
            node->FChildren.reserve(size_t(2 * AMinDegree));
        return node;
    }

    static bool IsFull(const TNode &ANode) { return ANode.FKeys.size() == size_t(2 * ANode.FMinDegree - 1); }

    // The full child at AIndex keeps its first t-1 keys; its last t-1 keys go to a new right
    // sibling, and the middle key moves up into the parent.
    static void SplitChild(TNode &AParent, int AIndex)
    {
        // The parent needs room for the key that moves up. Insert ensures it by splitting full
        // nodes on the way down.
        Q_ASSERT(!AParent.FIsLeaf && !IsFull(AParent));
        TNode &child = *AParent.FChildren[size_t(AIndex)];
        Q_ASSERT(IsFull(child));
        const size_t t = size_t(child.FMinDegree);
        std::unique_ptr<TNode> sibling = NewNode(child.FIsLeaf, child.FMinDegree);
        // With t = 3 a full child has keys 0 to 4: keys 3 and 4 go to the sibling, key 2 rises
        // into the parent, and keys 0 and 1 stay. Each RecNo list travels with its key.
        std::move(child.FKeys.begin() + t, child.FKeys.end(), std::back_inserter(sibling->FKeys));
        std::move(child.FRecNos.begin() + t, child.FRecNos.end(), std::back_inserter(sibling->FRecNos));
        if (!child.FIsLeaf) {
            // Of the 2t children the last t move along, which leaves both halves with one child
            // more than keys.
            std::move(child.FChildren.begin() + t, child.FChildren.end(), std::back_inserter(sibling->FChildren));
            child.FChildren.erase(child.FChildren.begin() + t, child.FChildren.end());
        }
        AParent.FKeys.insert(AParent.FKeys.begin() + AIndex, std::move(child.FKeys[t - 1]));
        AParent.FRecNos.insert(AParent.FRecNos.begin() + AIndex, std::move(child.FRecNos[t - 1]));
        // The sibling goes directly after the child, so the raised key at AIndex separates the
        // two.
        AParent.FChildren.insert(AParent.FChildren.begin() + AIndex + 1, std::move(sibling));
        // The tail is cut only now, because the middle key had to be moved into the parent first.
        child.FKeys.erase(child.FKeys.begin() + (t - 1), child.FKeys.end());
        child.FRecNos.erase(child.FRecNos.begin() + (t - 1), child.FRecNos.end());
    }

    // Returns whether the key already held RecNos. APlace finds the key's place in a node,
    // ACompareAt compares the key with a node's key, AMakeKey builds the stored key.
    template <typename FPlace, typename FCompareAt, typename FMakeKey>
    static bool Insert(std::unique_ptr<TNode> &ARoot, qint32 ARecNo, FPlace APlace, FCompareAt ACompareAt,
                       FMakeKey AMakeKey)
    {
        // A full root gets a new, empty root above it and is split beneath it. This is the one
        // place where the tree gains a level, and it gains it for all leaves alike.
        if (IsFull(*ARoot)) {
            std::unique_ptr<TNode> root = NewNode(false, ARoot->FMinDegree);
            root->FChildren.push_back(std::move(ARoot));
            ARoot = std::move(root);
            SplitChild(*ARoot, 0);
        }
        TNode *node = ARoot.get();
        for (;;) {
            const TPlace place = APlace(*node);
            // A key may be found in an inner node too; its RecNos are kept there and not repeated
            // in a leaf.
            if (place.Equal)
                return AppendRecNo(node->FRecNos[size_t(place.Index)], ARecNo);
            int index = place.Index;
            if (node->FIsLeaf) {
                node->FKeys.insert(node->FKeys.begin() + index, AMakeKey());
                node->FRecNos.insert(node->FRecNos.begin() + index, TkvtIntList());
                node->FRecNos[size_t(index)].Append(ARecNo);
                return false;
            }
            // Splitting before descending means the next node has room, so a later split or leaf
            // insertion does not have to climb back up.
            if (IsFull(*node->FChildren[size_t(index)])) {
                SplitChild(*node, index);
                // The split put the child's middle key at this index. The new key may equal it, or
                // lie above it and so belong in the new right sibling. If 20 rises and 25 is being
                // inserted, the descent goes one child further.
                const int order = ACompareAt(*node, index);
                if (order == 0)
                    return AppendRecNo(node->FRecNos[size_t(index)], ARecNo);
                if (order > 0)
                    ++index;
            }
            node = node->FChildren[size_t(index)].get();
        }
    }

    // Returns whether a key lost its last RecNo. A leaf drops such a key; an inner node keeps it
    // with an empty list, since nodes are never merged.
    template <typename FPlace>
    static bool Remove(TNode &ARoot, qint32 ARecNo, FPlace APlace)
    {
        TNode *node = &ARoot;
        for (;;) {
            const TPlace place = APlace(*node);
            if (place.Equal) {
                TkvtIntList &list = node->FRecNos[size_t(place.Index)];
                // An emptied inner key has nothing to remove, so a repeated removal reports false
                // here and the key count does not drop twice.
                if (!list.RemoveFirst(ARecNo) || !list.IsEmpty())
                    return false;
                // An inner key separates two children and has to stay even without RecNos. A leaf
                // key separates nothing and can go, so a leaf may end up with no keys.
                if (node->FIsLeaf) {
                    node->FKeys.erase(node->FKeys.begin() + place.Index);
                    node->FRecNos.erase(node->FRecNos.begin() + place.Index);
                }
                return true;
            }
            if (node->FIsLeaf)
                return false;
            node = node->FChildren[size_t(place.Index)].get();
        }
    }

    // Returns the list inside the node, or null if the key is absent. The list may be empty for an
    // emptied inner key, and the pointer holds only until the tree changes.
    template <typename FPlace>
    static const TkvtIntList *Find(const TNode &ARoot, FPlace APlace)
    {
        const TNode *node = &ARoot;
        for (;;) {
            const TPlace place = APlace(*node);
            if (place.Equal)
                return &node->FRecNos[size_t(place.Index)];
            if (node->FIsLeaf)
                return nullptr;
            node = node->FChildren[size_t(place.Index)].get();
        }
    }

    // AVisit(list) returns whether to go on; so does the walk.
    template <typename FVisit>
    static bool WalkAscending(const TNode &ANode, FVisit &AVisit)
    {
        // Child i holds the keys below key i, so it is walked before the key's own list. An
        // emptied leaf runs no turn and lets the walk go on.
        for (size_t i = 0; i < ANode.FKeys.size(); ++i) {
            if (!ANode.FIsLeaf && !WalkAscending(*ANode.FChildren[i], AVisit))
                return false;
            if (!AVisit(ANode.FRecNos[i]))
                return false;
        }
        return ANode.FIsLeaf || WalkAscending(*ANode.FChildren.back(), AVisit);
    }

    template <typename FVisit>
    static bool WalkDescending(const TNode &ANode, FVisit &AVisit)
    {
        // The last child holds the keys above all keys of this node, so the descending walk starts
        // there.
        if (!ANode.FIsLeaf && !WalkDescending(*ANode.FChildren.back(), AVisit))
            return false;
        for (size_t i = ANode.FKeys.size(); i-- > 0;) {
            if (!AVisit(ANode.FRecNos[i]))
                return false;
            if (!ANode.FIsLeaf && !WalkDescending(*ANode.FChildren[i], AVisit))
                return false;
        }
        return true;
    }

    // At most ACount RecNos (all of them for a negative count), walking as asked.
    static QList<qint32> Collect(const TNode &ARoot, bool AAscending, qsizetype ACount = -1)
    {
        QList<qint32> result;
        // Zero needs its own exit, as the visitor appends a list before it looks at the count.
        if (ACount == 0)
            return result;
        auto visit = [&](const TkvtIntList &AList) {
            // A descending walk reverses the order of keys, not of the RecNos within a key; those
            // keep their list order. Emptied inner keys add nothing.
            AList.AppendTo(result);
            return ACount < 0 || result.size() < ACount;
        };
        if (AAscending)
            WalkAscending(ARoot, visit);
        else
            WalkDescending(ARoot, visit);
        // Whole lists are appended, so the last one may overshoot. For a count of 3 and lists of 2
        // and 4 entries, the walk stops with 6 and the result is cut to 3.
        if (ACount >= 0 && result.size() > ACount)
            result.resize(ACount);
        return result;
    }

    // A null pointer leaves that side open. The bounds are borrowed and must outlive the walk.
    struct TBounds {
        const TKey *Min;
        bool IncludeMin;
        const TKey *Max;
        bool IncludeMax;
    };

    // The ascending walk restricted to the bounds: a child is skipped when the key after it is
    // not above the lower bound, and the walk stops at the first key not below the upper bound.
    // Returns whether to go on.
    template <typename FCompare>
    static bool CollectRange(const TNode &ANode, const TBounds &ABounds, FCompare ACompare, QList<qint32> &AResult)
    {
        for (size_t i = 0; i < ANode.FKeys.size(); ++i) {
            const TKey &key = ANode.FKeys[i];
            // The defaults for an open side, 1 and -1, read as a key above the lower and below the
            // upper bound, so the tests below need no special case.
            const int low = ABounds.Min ? ACompare(key, *ABounds.Min) : 1;
            if (!ANode.FIsLeaf && low > 0 && !CollectRange(*ANode.FChildren[i], ABounds, ACompare, AResult))
                return false;
            const int high = ABounds.Max ? ACompare(key, *ABounds.Max) : -1;
            // For the range above 20 up to and including 30 over keys 10, 20, 30: key 10 is
            // skipped with its child, key 20 fails as an excluded bound, then the child between 20
            // and 30 is walked, key 30 is taken and the walk stops.
            if ((low > 0 || (low == 0 && ABounds.IncludeMin)) && (high < 0 || (high == 0 && ABounds.IncludeMax)))
                ANode.FRecNos[i].AppendTo(AResult);
            if (high >= 0)
                return false;
        }
        // Reached when every key here is below the upper bound, so the last child may still hold
        // keys within the range.
        return ANode.FIsLeaf || CollectRange(*ANode.FChildren.back(), ABounds, ACompare, AResult);
    }

    static const TNode &Leftmost(const TNode &ARoot)
    {
        const TNode *node = &ARoot;
        while (!node->FIsLeaf)
            node = node->FChildren.front().get();
        return *node;
    }

    static const TNode &Rightmost(const TNode &ARoot)
    {
        const TNode *node = &ARoot;
        while (!node->FIsLeaf)
            node = node->FChildren.back().get();
        return *node;
    }

private:
    // An emptied key that takes a RecNo again is a key again, so it counts as new.
    static bool AppendRecNo(TkvtIntList &AList, qint32 ARecNo)
    {
        const bool hadRecNos = !AList.IsEmpty();
        // The RecNo is appended without looking for it, so inserting the same pair twice stores it
        // twice.
        AList.Append(ARecNo);
        return hadRecNos;
    }
};

// ---------------------------------------------------------------------------------------------
// Value keys

namespace {

using Rtl::TVariant;
using Rtl::TVarType;

// How a key compares. The plain classes compare on the key's own payload; the boxed ones
// (UInt64, currency, text) keep their variant out of line because the payload cannot rebuild it.
enum class TKeyClass : quint8 {
    kcNull,
    kcInteger,
    kcFloating,
    kcBoolean,
    kcDate,
    // The boxed classes have to stay together at the end, since IsBoxed tests for this value and
    // everything after it, and the freeing of keys depends on that.
    kcBoxedInteger,
    kcBoxedFloating,
    kcText
};

template <typename T>
int Sign(T A, T B)
{
    // Comparing instead of subtracting avoids overflow for integers far apart.
    return A < B ? -1 : (B < A ? 1 : 0);
}

// The common kind the classic variant operators convert both sides to. Neither side is null or
// empty here, and two texts never get this far.
enum class TCommonKind { ckInt64, ckDouble, ckBoolean, ckDate };

bool IsIntegerKind(TVarType AType)
{
    switch (AType) {
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varShortInt:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varLongWord:
    case TVarType::varInt64:
    case TVarType::varUInt64: return true;
    default: return false;
    }
}

// The order of the tests matters: a date on either side wins over everything else, and a text with
// a Boolean must be caught before the rule that reads a text as a float. A Boolean with a float
// falls through to the last line and compares as double.
TCommonKind CommonKind(TVarType A, TVarType B)
{
    using enum TVarType;
    if (A == varDate || B == varDate)
        return TCommonKind::ckDate;
    if ((A == varUString || A == varBoolean) && (B == varUString || B == varBoolean))
        return TCommonKind::ckBoolean;
    // A text against a number reads as a float; a Boolean is an integer (true being -1).
    if (A == varUString || B == varUString)
        return TCommonKind::ckDouble;
    const bool integers = (IsIntegerKind(A) || A == varBoolean) && (IsIntegerKind(B) || B == varBoolean);
    return integers ? TCommonKind::ckInt64 : TCommonKind::ckDouble;
}

// The general variant comparison: both sides converted to their common kind; a side that does
// not convert raises Rtl::EVariantTypeCastError.
int VarCompare(const TVariant &A, const TVariant &B)
{
    Q_ASSERT(!A.IsNull() && !A.IsEmpty() && !B.IsNull() && !B.IsEmpty());
    switch (CommonKind(A.VarType(), B.VarType())) {
    case TCommonKind::ckDate: return Sign(A.ToDateTime().Value(), B.ToDateTime().Value());
    case TCommonKind::ckBoolean: return Sign(A.ToBool(), B.ToBool());
    case TCommonKind::ckDouble: return Sign(A.ToDouble(), B.ToDouble());
    case TCommonKind::ckInt64: return Sign(A.ToInt64(), B.ToInt64());
    }
    Q_UNREACHABLE();
}

} // namespace

// A key as the node scans it: 16 bytes, the kind and a payload that integers, floats, Booleans
// and dates compare on directly.
struct TBTreeNode::TKey {
    struct TBoxed {
        TVariant Value;
        QString Text;   // text keys
        qint64 Int;     // UInt64 keys, as their bits
        double Float;   // currency keys
    };

    union {
        qint64 Int = 0;   // integers, Booleans as 0 or 1
        double Float;     // floats, dates
        const TBoxed *Boxed;
    };
    // Class decides how the key compares, while Type remembers the exact variant type, so that
    // ToVariant can hand back a Smallint as a Smallint and not as a wider integer.
    TKeyClass Class = TKeyClass::kcNull;
    TVarType Type = TVarType::varEmpty;

    TKey() = default;
    // The source is reset to a null key, so a boxed value has one owner and is freed once. Node
    // vectors depend on this when they shift or move keys.
    TKey(TKey &&AOther) noexcept : Int(AOther.Int), Class(AOther.Class), Type(AOther.Type) { AOther.Forget(); }
    TKey &operator=(TKey &&AOther) noexcept
    {
        if (this != &AOther) {
            Release();
            Int = AOther.Int;
            Class = AOther.Class;
            Type = AOther.Type;
            AOther.Forget();
        }
        return *this;
    }
    ~TKey() { Release(); }

    bool IsBoxed() const { return Class >= TKeyClass::kcBoxedInteger; }

    static TKey Of(const TVariant &AValue)
    {
        // Both empty and null values stay in the null class and compare equal; only the stored
        // type tells them apart.
        TKey key;
        key.Type = AValue.VarType();
        switch (key.Type) {
        case TVarType::varEmpty:
        case TVarType::varNull: break;
        case TVarType::varSmallint:
        case TVarType::varInteger:
        case TVarType::varShortInt:
        case TVarType::varByte:
        case TVarType::varWord:
        case TVarType::varLongWord:
        case TVarType::varInt64:
            key.Class = TKeyClass::kcInteger;
            key.Int = AValue.ToInt64();
            break;
        case TVarType::varSingle:
        case TVarType::varDouble:
            key.Class = TKeyClass::kcFloating;
            key.Float = AValue.ToDouble();
            break;
        case TVarType::varBoolean:
            key.Class = TKeyClass::kcBoolean;
            key.Int = AValue.ToBool() ? 1 : 0;
            break;
        case TVarType::varDate:
            key.Class = TKeyClass::kcDate;
            key.Float = AValue.ToDateTime().Value();
            break;
        case TVarType::varUInt64:
            key.Class = TKeyClass::kcBoxedInteger;
            key.Boxed = new TBoxed{AValue, QString(), qint64(AValue.ToString().toULongLong()), 0.0};
            break;
        case TVarType::varCurrency:
            key.Class = TKeyClass::kcBoxedFloating;
            key.Boxed = new TBoxed{AValue, QString(), 0, AValue.ToDouble()};
            break;
        case TVarType::varUString:
            key.Class = TKeyClass::kcText;
            key.Boxed = new TBoxed{AValue, AValue.ToString(), 0, 0.0};
            break;
        }
        return key;
    }

    TVariant ToVariant() const
    {
        // A boxed key returns the variant it was made from; the others are rebuilt by narrowing
        // the payload to the type it came from.
        if (IsBoxed())
            return Boxed->Value;
        switch (Type) {
        case TVarType::varEmpty: return TVariant::Empty();
        case TVarType::varNull: return TVariant::Null();
        case TVarType::varSmallint: return TVariant::Smallint(qint16(Int));
        case TVarType::varInteger: return TVariant(int(Int));
        case TVarType::varShortInt: return TVariant::ShortInt(qint8(Int));
        case TVarType::varByte: return TVariant::Byte(quint8(Int));
        case TVarType::varWord: return TVariant::Word(quint16(Int));
        case TVarType::varLongWord: return TVariant::LongWord(quint32(Int));
        case TVarType::varInt64: return TVariant(qint64(Int));
        case TVarType::varSingle: return TVariant::Single(float(Float));
        case TVarType::varDouble: return TVariant(Float);
        case TVarType::varBoolean: return TVariant(Int != 0);
        case TVarType::varDate: return TVariant(Rtl::TDateTime(Float));
        case TVarType::varUInt64:
        case TVarType::varCurrency:
        case TVarType::varUString: break;
        }
        Q_UNREACHABLE();
    }

    bool IsInteger() const { return Class == TKeyClass::kcInteger || Class == TKeyClass::kcBoxedInteger; }
    bool IsNumber() const { return IsInteger() || Class == TKeyClass::kcFloating || Class == TKeyClass::kcBoxedFloating; }
    qint64 IntValue() const { return Class == TKeyClass::kcBoxedInteger ? Boxed->Int : Int; }
    double DoubleValue() const
    {
        switch (Class) {
        case TKeyClass::kcInteger: return double(Int);
        case TKeyClass::kcBoxedInteger: return double(Boxed->Int);
        case TKeyClass::kcBoxedFloating: return Boxed->Float;
        default: return Float;
        }
    }

private:
    void Forget() noexcept
    {
        Int = 0;
        Class = TKeyClass::kcNull;
        Type = TVarType::varEmpty;
    }
    void Release() noexcept
    {
        if (IsBoxed())
            delete Boxed;
        Forget();
    }
};

static_assert(sizeof(TBTreeNode::TKey) == 16, "a key is its payload and two tags");

namespace {

using TValueKey = TBTreeNode::TKey;

// The kinds a node mostly holds compare inline; the others go the long way.
int CompareMixedValueKeys(const TValueKey &A, const TValueKey &B)
{
    // Nulls are settled first, as the general comparison does not accept them. They sort below
    // every other key: null against 5 gives 0 - 1 = -1, and two nulls give 0. FindLess therefore
    // also returns the records under a null key.
    if (A.Class == TKeyClass::kcNull || B.Class == TKeyClass::kcNull)
        return int(B.Class == TKeyClass::kcNull) - int(A.Class == TKeyClass::kcNull);
    if (A.IsInteger() && B.IsInteger())
        return Sign(A.IntValue(), B.IntValue());
    // An integer and a float meet as doubles, so 5 and 5.0 are one key; the tree keeps the variant
    // that was inserted first and collects the RecNos of both under it.
    if (A.IsNumber() && B.IsNumber())
        return Sign(A.DoubleValue(), B.DoubleValue());
    // Texts compare by character code and not by locale, so "B" sorts before "a".
    if (A.Class == TKeyClass::kcText && B.Class == TKeyClass::kcText)
        return QStringView(A.Boxed->Text).compare(QStringView(B.Boxed->Text), Qt::CaseSensitive);
    if (A.Class == B.Class && (A.Class == TKeyClass::kcBoolean || A.Class == TKeyClass::kcDate))
        return A.Class == TKeyClass::kcBoolean ? Sign(A.Int, B.Int) : Sign(A.Float, B.Float);
    // Mixed kinds such as a text against a number end here. The text "10" lies above 9, whereas a
    // text that does not read as a number raises the cast error.
    return VarCompare(A.ToVariant(), B.ToVariant());
}

inline int CompareValueKeys(const TValueKey &A, const TValueKey &B)
{
    if (A.Class == TKeyClass::kcInteger && B.Class == TKeyClass::kcInteger)
        return Sign(A.Int, B.Int);
    if (A.Class == TKeyClass::kcFloating && B.Class == TKeyClass::kcFloating)
        return Sign(A.Float, B.Float);
    return CompareMixedValueKeys(A, B);
}

using TValueTree = TBTreeAlgorithms<TBTreeNode>;
using TValuePlace = TValueTree::TPlace;

// Insertion scans from the last key backwards while the new key is below.
TValuePlace InsertionPlace(const std::vector<TValueKey> &AKeys, const TValueKey &AKey)
{
    // With keys 10, 20, 30, inserting 25 passes 30, stops at 20 and yields position 2; inserting
    // 20 yields index 1 as equal. An empty node yields position 0. Keys arriving in ascending
    // order need one comparison per node.
    int index = int(AKeys.size()) - 1;
    int order = -1;
    while (index >= 0 && (order = CompareValueKeys(AKey, AKeys[size_t(index)])) < 0)
        --index;
    return index >= 0 && order == 0 ? TValuePlace{index, true} : TValuePlace{index + 1, false};
}

// Searches walk from the first key to the first one not below the sought key.
TValuePlace SearchPlace(const std::vector<TValueKey> &AKeys, const TValueKey &AKey)
{
    // For an absent key this gives the same position as the insertion scan: 25 among 10, 20, 30
    // stops at 30, position 2. Both must agree, or a search would descend into another child than
    // the insertion did.
    for (size_t i = 0; i < AKeys.size(); ++i) {
        const int order = CompareValueKeys(AKey, AKeys[i]);
        if (order <= 0)
            return TValuePlace{int(i), order == 0};
    }
    return TValuePlace{int(AKeys.size()), false};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TBTreeNode and TkvtBTreeIndex

TBTreeNode::TBTreeNode(bool AIsLeaf, int AMinDegree) : FIsLeaf(AIsLeaf), FMinDegree(AMinDegree) {}

TBTreeNode::~TBTreeNode() = default;

int TBTreeNode::KeyCount() const { return int(FKeys.size()); }

// Rebuilds a variant on each call; the index must be within the node's key count.
Rtl::TVariant TBTreeNode::Key(int AIndex) const
{
    Q_ASSERT(AIndex >= 0 && AIndex < KeyCount());
    return FKeys[size_t(AIndex)].ToVariant();
}

QList<Rtl::TVariant> TBTreeNode::Keys() const
{
    QList<Rtl::TVariant> keys;
    keys.reserve(qsizetype(FKeys.size()));
    for (const TKey &key : FKeys)
        keys.append(key.ToVariant());
    return keys;
}

TkvtBTreeIndex::TkvtBTreeIndex(const QString &AFieldName, int AMinDegree)
    : FFieldName(Rtl::AnsiLowerCase(AFieldName)), FMinDegree(AMinDegree)
{
    // With a degree of 1 a node would be full with one key, and splitting it would leave both
    // halves without any.
    Q_ASSERT(AMinDegree >= 2);
    FRoot = TValueTree::NewNode(true, FMinDegree);
}

TkvtBTreeIndex::~TkvtBTreeIndex() = default;

int TkvtBTreeIndex::CompareKeys(const Rtl::TVariant &A, const Rtl::TVariant &B)
{
    return CompareValueKeys(TValueKey::Of(A), TValueKey::Of(B));
}

// Adds the RecNo under the key and records in FInsertWasDuplicate whether the key already had
// RecNos. The flag is cleared first, so it reads false if a comparison raises an error.
void TkvtBTreeIndex::Insert(const Rtl::TVariant &AKey, qint32 ARecNo)
{
    FInsertWasDuplicate = false;
    TValueKey key = TValueKey::Of(AKey);
    FInsertWasDuplicate = TValueTree::Insert(
        FRoot, ARecNo, [&](const TBTreeNode &ANode) { return InsertionPlace(ANode.FKeys, key); },
        [&](const TBTreeNode &ANode, int AIndex) { return CompareValueKeys(key, ANode.FKeys[size_t(AIndex)]); },
        [&] { return std::move(key); });
    // FCount is the number of keys that have RecNos, not of RecNos. An inner key emptied earlier
    // counts again once it is refilled.
    if (!FInsertWasDuplicate)
        ++FCount;
}

void TkvtBTreeIndex::Remove(const Rtl::TVariant &AKey, qint32 ARecNo)
{
    // The key must compare equal to the one the record was inserted under. An absent key or RecNo
    // leaves the tree and the count unchanged.
    const TValueKey key = TValueKey::Of(AKey);
    if (TValueTree::Remove(*FRoot, ARecNo, [&](const TBTreeNode &ANode) { return SearchPlace(ANode.FKeys, key); }))
        --FCount;
    Q_ASSERT(FCount >= 0);
}

QList<qint32> TkvtBTreeIndex::FindEqual(const Rtl::TVariant &AKey) const
{
    const TValueKey key = TValueKey::Of(AKey);
    const TkvtIntList *list =
        TValueTree::Find(*FRoot, [&](const TBTreeNode &ANode) { return SearchPlace(ANode.FKeys, key); });
    return list ? list->ToList() : QList<qint32>();
}

QList<qint32> TkvtBTreeIndex::FindGreater(const Rtl::TVariant &AKey, bool AInclusive) const
{
    const TValueKey key = TValueKey::Of(AKey);
    QList<qint32> result;
    // The result follows ascending key order and, within a key, the order of its list. The upper
    // side is open, so the last argument of the bounds has no effect.
    TValueTree::CollectRange(*FRoot, {&key, AInclusive, nullptr, false}, CompareValueKeys, result);
    return result;
}

QList<qint32> TkvtBTreeIndex::FindLess(const Rtl::TVariant &AKey, bool AInclusive) const
{
    const TValueKey key = TValueKey::Of(AKey);
    QList<qint32> result;
    TValueTree::CollectRange(*FRoot, {nullptr, false, &key, AInclusive}, CompareValueKeys, result);
    return result;
}

QList<qint32> TkvtBTreeIndex::FindRange(const Rtl::TVariant &AMinKey, const Rtl::TVariant &AMaxKey, bool AIncludeMin,
                                        bool AIncludeMax) const
{
    const TValueKey minKey = TValueKey::Of(AMinKey);
    const TValueKey maxKey = TValueKey::Of(AMaxKey);
    QList<qint32> result;
    // Swapped bounds give an empty result, since no key can pass both tests.
    TValueTree::CollectRange(*FRoot, {&minKey, AIncludeMin, &maxKey, AIncludeMax}, CompareValueKeys, result);
    return result;
}

QList<qint32> TkvtBTreeIndex::GetAllAscending() const { return TValueTree::Collect(*FRoot, true); }

QList<qint32> TkvtBTreeIndex::GetAllDescending() const { return TValueTree::Collect(*FRoot, false); }

QList<qint32> TkvtBTreeIndex::GetTopN(int ACount, bool AAscending) const
{
    // Collect takes a negative count as a request for everything, so a negative ACount is raised
    // to 0 and returns nothing.
    return TValueTree::Collect(*FRoot, AAscending, std::max(ACount, 0));
}

Rtl::TVariant TkvtBTreeIndex::GetMin() const
{
    const TBTreeNode &leaf = TValueTree::Leftmost(*FRoot);
    return leaf.KeyCount() > 0 ? leaf.Key(0) : Rtl::TVariant::Null();
}

Rtl::TVariant TkvtBTreeIndex::GetMax() const
{
    const TBTreeNode &leaf = TValueTree::Rightmost(*FRoot);
    return leaf.KeyCount() > 0 ? leaf.Key(leaf.KeyCount() - 1) : Rtl::TVariant::Null();
}

void TkvtBTreeIndex::Clear()
{
    // The tree gets a fresh empty leaf as its root, since the other methods dereference the root
    // without testing it.
    FRoot = TValueTree::NewNode(true, FMinDegree);
    FCount = 0;
}

// ---------------------------------------------------------------------------------------------
// TStringBTreeNode and TkvtStringBTreeIndex

struct TStringBTreeNode::TKey {
    QString Text;
};

namespace {

using TTextTree = TBTreeAlgorithms<TStringBTreeNode>;
using TTextPlace = TTextTree::TPlace;

// Binary search: the collation order is a true total order, so it finds what a walk would.
TTextPlace TextPlace(const QCollator &ACollator, const std::vector<TStringBTreeNode::TKey> &AKeys, const QString &AKey)
{
    // Yields the first key not below the sought one, which is both the place of an equal key and
    // the child to descend into. The second comparison tells the two cases apart.
    const auto it = std::lower_bound(AKeys.begin(), AKeys.end(), AKey,
                                     [&](const TStringBTreeNode::TKey &AStored, const QString &ASought) {
                                         return ACollator.compare(AStored.Text, ASought) < 0;
                                     });
    const int index = int(it - AKeys.begin());
    return TTextPlace{index, it != AKeys.end() && ACollator.compare(it->Text, AKey) == 0};
}

QCollator RussianCaseInsensitiveCollator()
{
    // The locale is fixed so that the order of the keys does not depend on the system's settings.
    // Stored keys are in this order, so the collator's rules must not change while a tree holds
    // any.
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The collator sets itself up on its first comparison of two non-empty texts; doing that here
    // keeps every later comparison read-only, so readers on several threads can share the tree.
    collator.compare(QStringLiteral("a"), QStringLiteral("b"));
    return collator;
}

} // namespace

TStringBTreeNode::TStringBTreeNode(bool AIsLeaf, int AMinDegree) : FIsLeaf(AIsLeaf), FMinDegree(AMinDegree) {}

TStringBTreeNode::~TStringBTreeNode() = default;

int TStringBTreeNode::KeyCount() const { return int(FKeys.size()); }

QStringList TStringBTreeNode::Keys() const
{
    QStringList keys;
    keys.reserve(qsizetype(FKeys.size()));
    for (const TKey &key : FKeys)
        keys.append(key.Text);
    return keys;
}

TkvtStringBTreeIndex::TkvtStringBTreeIndex(const QString &AFieldName, int AMinDegree)
    : FFieldName(AFieldName), FCollator(RussianCaseInsensitiveCollator()), FMinDegree(AMinDegree)
{
    Q_ASSERT(AMinDegree >= 2);
    FRoot = TTextTree::NewNode(true, FMinDegree);
}

TkvtStringBTreeIndex::~TkvtStringBTreeIndex() = default;

// Keys that the collator finds equal share one entry: after "Ivan", inserting "IVAN" adds its
// RecNo to the same list, and the stored spelling stays "Ivan".
void TkvtStringBTreeIndex::Insert(const QString &AKey, qint32 ARecNo)
{
    FInsertWasDuplicate = false;
    FInsertWasDuplicate = TTextTree::Insert(
        FRoot, ARecNo, [&](const TStringBTreeNode &ANode) { return TextPlace(FCollator, ANode.FKeys, AKey); },
        [&](const TStringBTreeNode &ANode, int AIndex) {
            return FCollator.compare(AKey, ANode.FKeys[size_t(AIndex)].Text);
        },
        [&] { return TStringBTreeNode::TKey{AKey}; });
    if (!FInsertWasDuplicate)
        ++FCount;
}

void TkvtStringBTreeIndex::Remove(const QString &AKey, qint32 ARecNo)
{
    const QString key = Rtl::LowerCase(AKey);
    // The count drops only when the key loses its last RecNo, matching Insert, which raises it
    // when a key gets its first.
    if (TTextTree::Remove(*FRoot, ARecNo,
                          [&](const TStringBTreeNode &ANode) { return TextPlace(FCollator, ANode.FKeys, key); }))
        --FCount;
    Q_ASSERT(FCount >= 0);
}

// Finds the RecNos of the key in insertion order, ignoring case like the tree itself. An absent
// key and an emptied inner key both give an empty list.
QList<qint32> TkvtStringBTreeIndex::Search(const QString &AKey) const
{
    const TkvtIntList *list = TTextTree::Find(
        *FRoot, [&](const TStringBTreeNode &ANode) { return TextPlace(FCollator, ANode.FKeys, AKey); });
    return list ? list->ToList() : QList<qint32>();
}

QList<qint32> TkvtStringBTreeIndex::GetAllAscending() const { return TTextTree::Collect(*FRoot, true); }

QList<qint32> TkvtStringBTreeIndex::GetAllDescending() const { return TTextTree::Collect(*FRoot, false); }

void TkvtStringBTreeIndex::Clear()
{
    // The collator is kept; only the nodes and the key count start afresh.
    FRoot = TTextTree::NewNode(true, FMinDegree);
    FCount = 0;
}
