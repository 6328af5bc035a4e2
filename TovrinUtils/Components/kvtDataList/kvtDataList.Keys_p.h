/*
 * Turns cell values into comparable keys and finds records, or mere presence, by them. Cells enter
 * through TKey::Of, which settles whether a key is held as an integer or as text, and both
 * containers then keep the two kinds apart. TKeyPositions links records with equal keys into
 * chains that are walked in record order, while TKeySet only remembers which keys it has met. Keys
 * compared with each other must be made with the same case setting, since a lower-cased "abc" is
 * not found by a case-sensitive "ABC".
 */
#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

// Key texts of cells, as joins, clones and diffs match records by them: the display text
// (AsString), lower-cased unless case-sensitive, the empty text for null. A text that spells a
// 64-bit integer exactly is held as that integer, so integer keys hash without building text and
// still meet the texts that spell them.
namespace kvtKeys {

// When IsInt is set only Int counts and Text stays empty; otherwise only Text counts. The default
// key is the empty text, so a null cell and an empty string give equal keys.
struct TKey {
    bool IsInt = false;
    qint64 Int = 0;
    QString Text;

    static TKey Of(const TFieldValue &AValue, bool ACaseSensitive)
    {
        switch (AValue.FieldType()) {
        case TThSafeFieldType::tftNull: return TKey();
        case TThSafeFieldType::tftInteger: return Integer(AValue.IntValue());
        case TThSafeFieldType::tftString: return OfText(AValue.StringValue(), ACaseSensitive);
        // These go through their display text, so one that displays as an exact integer becomes an
        // integer key too.
        case TThSafeFieldType::tftFloat:
        case TThSafeFieldType::tftBoolean:
        case TThSafeFieldType::tftDateTime: return OfText(AValue.AsString(), ACaseSensitive);
        }
        return TKey();
    }

    // The same key text as Of gives.
    QString ToText() const { return IsInt ? QString::number(Int) : Text; }

private:
    static TKey Integer(qint64 AValue)
    {
        TKey key;
        key.IsInt = true;
        key.Int = AValue;
        return key;
    }

    static TKey OfText(const QString &AText, bool ACaseSensitive)
    {
        qint64 value = 0;
        if (SpellsInteger(AText, value))
            return Integer(value);
        TKey key;
        key.Text = ACaseSensitive ? AText : Rtl::AnsiLowerCase(AText);
        return key;
    }

    // Exactly as QString::number writes the value: an optional "-", no leading zero, no "-0".
    static bool SpellsInteger(const QString &AText, qint64 &AValue)
    {
        const qsizetype n = AText.size();
        // The longest 64-bit integer, "-9223372036854775808", has 20 characters.
        if (n == 0 || n > 20)
            return false;
        const bool negative = AText[0] == u'-';
        const qsizetype first = negative ? 1 : 0;
        // "0" passes, but "007", "-0" and a lone "-" stay texts. Were "007" taken as 7, ToText
        // would not give it back and it would match a cell it differs from.
        if (first == n || AText[first] < u'0' || AText[first] > u'9' || (AText[first] == u'0' && n > first + 1) ||
            (negative && AText[first] == u'0'))
            return false;
        quint64 magnitude = 0;
        for (qsizetype i = first; i < n; ++i) {
            const char16_t c = AText[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            const quint64 digit = quint64(c - u'0');
            // Tested before multiplying, as 20 digits without a sign can exceed even the unsigned
            // range and would wrap to a wrong number.
            if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
                return false;
            magnitude = magnitude * 10 + digit;
        }
        // The negative side reaches one further: 9223372036854775808 is accepted only after a "-".
        const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                       : quint64(std::numeric_limits<qint64>::max());
        if (magnitude > limit)
            return false;
        // Negated while unsigned, because the magnitude of the lowest value has no positive qint64
        // to negate.
        AValue = negative ? qint64(0 - magnitude) : qint64(magnitude);
        return true;
    }
};

// Key to the positions having it, in ascending order.
class TKeyPositions {
public:
    // Positions are indexes into ARecords, so they hold only while that vector keeps its order.
    // ASkipNulls leaves out null cells, yet empty strings are still entered, and a null key looked
    // up later finds those.
    void Build(const std::vector<TkvtDataRecord *> &ARecords, int AColumn, bool ACaseSensitive,
               bool ASkipNulls = false)
    {
        FNext.assign(ARecords.size(), -1);
        FInts.Reserve(ARecords.size());
        for (size_t i = 0; i < ARecords.size(); ++i) {
            const TFieldValue value = ARecords[i]->GetFieldByIndex(AColumn);
            if (ASkipNulls && value.IsNull())
                continue;
            Add(TKey::Of(value, ACaseSensitive), int(i));
        }
    }

    template <class TVisit>
    void ForEach(const TKey &AKey, TVisit AVisit) const
    {
        // For keys 7, 3, 7 the chain of 7 starts at 0, FNext[0] is 2 and FNext[2] is -1, so
        // positions 0 and 2 are visited. An absent key starts at -1 and visits nothing.
        for (int i = Find(AKey).First; i >= 0; i = FNext[size_t(i)])
            AVisit(i);
    }
    int First(const TKey &AKey) const { return Find(AKey).First; }
    int Last(const TKey &AKey) const { return Find(AKey).Last; }
    bool Contains(const TKey &AKey) const { return Find(AKey).First >= 0; }

private:
    // Last lets a position be appended without walking the chain.
    struct TChain {
        int First = -1;
        int Last = -1;
    };

    // Open addressing over integer keys: a table is mostly keyed by integers, and one allocation
    // for all of them beats one per key.
    class TIntChains {
    public:
        void Reserve(size_t ACount)
        {
            // A power of two, so that FMask can replace a division, and at least twice the count:
            // 100 keys get 256 slots.
            size_t capacity = 16;
            while (capacity < ACount * 2)
                capacity *= 2;
            FSlots.assign(capacity, TSlot());
            FMask = capacity - 1;
            FCount = 0;
        }
        // A new key comes back with First still negative, and the caller must set it at once, or
        // the slot goes on reading as empty. The reference is good only until the next At, which
        // may move the slots.
        TChain &At(qint64 AKey)
        {
            // At most half the slots are filled: 16 slots take 8 keys and the ninth doubles them.
            // The free slots are also what ends the probing loops.
            if ((FCount + 1) * 2 > FSlots.size())
                Grow();
            TSlot &slot = Probe(AKey);
            if (slot.Chain.First < 0) {
                slot.Key = AKey;
                ++FCount;
            }
            return slot.Chain;
        }
        TChain Find(qint64 AKey) const { return FSlots.empty() ? TChain() : ProbeConst(AKey).Chain; }

    private:
        struct TSlot {
            qint64 Key = 0;
            TChain Chain;   // First < 0: empty
        };
        static size_t HashOf(qint64 AKey)
        {
            quint64 x = quint64(AKey) * 0x9E3779B97F4A7C15ULL;
            // The mask keeps only low bits, so the high half of the product is folded into them.
            return size_t(x ^ (x >> 32));
        }
        TSlot &Probe(qint64 AKey)
        {
            for (size_t i = HashOf(AKey) & FMask;; i = (i + 1) & FMask)
                if (FSlots[i].Chain.First < 0 || FSlots[i].Key == AKey)
                    return FSlots[i];
        }
        const TSlot &ProbeConst(qint64 AKey) const
        {
            for (size_t i = HashOf(AKey) & FMask;; i = (i + 1) & FMask)
                if (FSlots[i].Chain.First < 0 || FSlots[i].Key == AKey)
                    return FSlots[i];
        }
        void Grow()
        {
            std::vector<TSlot> old = std::move(FSlots);
            // Reserve doubles the number it is given, so passing the old size yields a table twice
            // as large, with FCount back at zero for the recount below.
            Reserve(std::max<size_t>(old.size(), 8));
            for (const TSlot &slot : old)
                if (slot.Chain.First >= 0) {
                    TSlot &moved = Probe(slot.Key);
                    moved = slot;
                    ++FCount;
                }
        }

        std::vector<TSlot> FSlots;
        size_t FMask = 0;
        size_t FCount = 0;
    };

    void Add(const TKey &AKey, int APosition)
    {
        // One slot lookup serves both finding the chain and creating an empty one.
        TChain &chain = AKey.IsInt ? FInts.At(AKey.Int) : FTexts[AKey.Text];
        if (chain.First < 0)
            chain.First = APosition;
        else
            FNext[size_t(chain.Last)] = APosition;
        chain.Last = APosition;
    }

    TChain Find(const TKey &AKey) const { return AKey.IsInt ? FInts.Find(AKey.Int) : FTexts.value(AKey.Text); }

    TIntChains FInts;
    QHash<QString, TChain> FTexts;
    // By record position, the next position with the same key, or -1 at the end of a chain;
    // integer and text chains share it, since a record has one key.
    std::vector<int> FNext;
};

class TKeySet {
public:
    // True when the key was not held before.
    bool Insert(const TKey &AKey)
    {
        if (AKey.IsInt)
            return FInts.insert(AKey.Int).second;
        // QSet's insert does not tell whether the text was new, so the size before and after does.
        const qsizetype before = FTexts.size();
        FTexts.insert(AKey.Text);
        return FTexts.size() != before;
    }
    bool Contains(const TKey &AKey) const
    {
        return AKey.IsInt ? FInts.contains(AKey.Int) : FTexts.contains(AKey.Text);
    }

private:
    std::unordered_set<qint64> FInts;
    QSet<QString> FTexts;
};

} // namespace kvtKeys
