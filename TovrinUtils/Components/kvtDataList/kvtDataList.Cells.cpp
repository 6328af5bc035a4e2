// TkvtCellStore: the column chunks of a table's cells, slots, raw reads and copies, and the
// per-column dictionary that stores a repeated short text once.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Cells_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types_p.h"

#include "Platform/Threading/Threading.ThreadPool.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// A cell's tag byte: the field type, with booleans split so that they need no payload.
enum TTag : quint8 {
    kNull = quint8(TThSafeFieldType::tftNull),
    kText = quint8(TThSafeFieldType::tftString),
    kInteger = quint8(TThSafeFieldType::tftInteger),
    kFloat = quint8(TThSafeFieldType::tftFloat),
    kFalse = quint8(TThSafeFieldType::tftBoolean),
    kDateTime = quint8(TThSafeFieldType::tftDateTime),
    kTrue = TkvtCellStore::TRawCell::kTrueTag,
};

constexpr bool HasPayload(quint8 ATag) { return ATag != kNull && ATag != kFalse && ATag != kTrue; }

// Texts longer than this are rarely repeated and dear to hash; they are stored as they come.
constexpr qsizetype kMaxDictionaryText = 64;
// A dictionary this large stays only while at least as many writes found a text in it as it
// holds; otherwise the column keeps its texts without one from then on.
constexpr qint32 kDictionaryTrial = 1 << 16;
constexpr int kChunkShift = 12;
constexpr qint32 kChunkSlots = 1 << kChunkShift;
constexpr qint32 kChunkMask = kChunkSlots - 1;
constexpr qint32 kMinChunkSlots = 16;

const QString *TextOf(quint64 APayload) { return reinterpret_cast<const QString *>(std::uintptr_t(APayload)); }
quint64 PayloadOf(const QString *AText) { return quint64(std::uintptr_t(AText)); }

quint32 HashOf(QStringView AText) { return quint32(qHash(AText)); }

// Whether a text of ALength characters may be looked up in its column's dictionary.
bool MayShare(qsizetype ALength) { return ALength > 0 && ALength <= kMaxDictionaryText; }

void *Reallocate(void *ABlock, size_t ABytes)
{
    void *block = std::realloc(ABlock, ABytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

} // namespace

// Open addressing over the texts of one column. Each entry holds a reference of its own.
class TkvtCellStore::TDictionary {
public:
    TDictionary() = default;
    TDictionary(const TDictionary &) = delete;
    TDictionary &operator=(const TDictionary &) = delete;
    ~TDictionary()
    {
        for (const TEntry &entry : FEntries)
            if (entry.Chars)
                kvtText::ReleaseAt(entry.Chars);
    }

    // A handle with a new reference for the cell, or nil. Entries keep the characters, their
    // length and hash, so a lookup touches only the entry and the text's first bytes.
    const QString *Take(QStringView AText, quint32 AHash)
    {
        if (FEntries.empty())
            return nullptr;
        const quint32 length = quint32(AText.size());
        for (size_t i = AHash & FMask;; i = (i + 1) & FMask) {
            const TEntry &entry = FEntries[i];
            if (!entry.Chars)
                return nullptr;
            if (entry.Hash == AHash && entry.Length == length &&
                std::memcmp(entry.Chars, AText.utf16(), length * sizeof(char16_t)) == 0) {
                ++FHits;
                kvtText::RetainAt(entry.Chars);
                return kvtText::HandleAt(entry.Chars, length);
            }
        }
    }

    // Hints that fetch what a lookup of a text with this hash reads: its first entry, and the
    // characters of the first entry that may hold it.
    void Prefetch(quint32 AHash) const
    {
        if (!FEntries.empty())
            __builtin_prefetch(&FEntries[AHash & FMask]);
    }
    void PrefetchText(QStringView AText, quint32 AHash) const
    {
        if (FEntries.empty())
            return;
        const quint32 length = quint32(AText.size());
        for (size_t i = AHash & FMask;; i = (i + 1) & FMask) {
            const TEntry &entry = FEntries[i];
            if (!entry.Chars)
                return;
            if (entry.Hash == AHash && entry.Length == length) {
                __builtin_prefetch(entry.Chars);
                return;
            }
        }
    }

    // False when the dictionary no longer pays and should go; the text is not added then.
    bool Add(const QString *AText, quint32 AHash)
    {
        if (size_t(FCount + 1) * 2 > FEntries.size()) {
            Purge();
            if (size_t(FCount + 1) * 2 > FEntries.size()) {
                if (FCount >= kDictionaryTrial && FHits < FCount)
                    return false;
                Rehash(std::max<size_t>(64, FEntries.size() * 2));
            }
        }
        kvtText::Retain(AText);
        Place(TEntry{kvtText::CharsOf(AText), AHash, quint32(AText->size())});
        ++FCount;
        return true;
    }

private:
    struct TEntry {
        const char16_t *Chars = nullptr;
        quint32 Hash = 0;
        quint32 Length = 0;
    };

    void Place(const TEntry &AEntry)
    {
        size_t i = AEntry.Hash & FMask;
        while (FEntries[i].Chars)
            i = (i + 1) & FMask;
        FEntries[i] = AEntry;
    }

    void Rehash(size_t ASize)
    {
        std::vector<TEntry> old = std::exchange(FEntries, std::vector<TEntry>(ASize));
        FMask = ASize - 1;
        for (const TEntry &entry : old)
            if (entry.Chars)
                Place(entry);
    }

    // Texts no cell holds any more.
    void Purge()
    {
        qint32 dead = 0;
        for (TEntry &entry : FEntries)
            if (entry.Chars && kvtText::IsSoleReferenceAt(entry.Chars)) {
                kvtText::ReleaseAt(entry.Chars);
                entry.Chars = nullptr;
                ++dead;
            }
        if (dead == 0)
            return;
        FCount -= dead;
        Rehash(FEntries.size());
    }

    std::vector<TEntry> FEntries;
    size_t FMask = 0;
    qint32 FCount = 0;
    qint64 FHits = 0;
};

// Slots [k * kChunkSlots, (k + 1) * kChunkSlots) of a column. The first chunk of a column grows
// with the table; later ones come whole. While the slots written so far hold one tag from the
// chunk's first slot on, as a column filled record by record usually does, the chunk keeps that
// tag and how far it reaches instead of a tag byte per slot.
struct TkvtCellStore::TChunk {
    // One per slot once the slots differ; nil while they do not.
    quint8 *Tags = nullptr;
    // Allocated with the first cell that has one: 32-bit integers while every such cell is an
    // integer that fits, eight bytes each from the first that does not.
    void *Payload = nullptr;
    qint32 Capacity = 0;   // the slots the chunk (and Payload) covers
    // Without Tags: slots [0, Filled) hold Uniform, the rest are null.
    qint32 Filled = 0;
    quint8 Uniform = kNull;
    bool Narrow = false;

    TChunk() = default;
    TChunk(TChunk &&AOther) noexcept
        : Tags(std::exchange(AOther.Tags, nullptr)), Payload(std::exchange(AOther.Payload, nullptr)),
          Capacity(std::exchange(AOther.Capacity, 0)), Filled(std::exchange(AOther.Filled, 0)),
          Uniform(std::exchange(AOther.Uniform, quint8(kNull))), Narrow(AOther.Narrow)
    {
    }
    TChunk &operator=(TChunk &&) = delete;
    ~TChunk()
    {
        if (Payload && !Narrow)
            for (qint32 s = 0; s < Capacity; ++s)
                if (TagAt(s) == kText)
                    kvtText::Release(TextOf(At(s)));
        std::free(Tags);
        std::free(Payload);
    }

    quint8 TagAt(qint32 AOffset) const
    {
        if (Tags)
            return Tags[AOffset];
        return AOffset < Filled ? Uniform : quint8(kNull);
    }

    void SetTag(qint32 AOffset, quint8 ATag)
    {
        if (Tags) {
            Tags[AOffset] = ATag;
            return;
        }
        if (AOffset < Filled) {
            if (ATag == Uniform)
                return;
            if (ATag == kNull && AOffset == Filled - 1) {
                --Filled;
                return;
            }
        } else if (ATag == kNull) {
            return;
        } else if (AOffset == Filled && (Filled == 0 || ATag == Uniform)) {
            Uniform = ATag;
            Filled = AOffset + 1;
            return;
        }
        SpreadTags();
        Tags[AOffset] = ATag;
    }

    // The slots' tags one by one from here on.
    [[gnu::noinline]] void SpreadTags()
    {
        Tags = static_cast<quint8 *>(Reallocate(nullptr, size_t(Capacity)));
        std::memset(Tags, Uniform, size_t(Filled));
        std::memset(Tags + Filled, kNull, size_t(Capacity - Filled));
    }

    size_t PayloadBytes(qint32 ASlots) const { return size_t(ASlots) * (Narrow ? sizeof(qint32) : sizeof(quint64)); }

    quint64 At(qint32 AOffset) const
    {
        if (Narrow)
            return quint64(qint64(static_cast<const qint32 *>(Payload)[AOffset]));
        return static_cast<const quint64 *>(Payload)[AOffset];
    }

    void Put(qint32 AOffset, quint8 ATag, quint64 AValue)
    {
        if (Narrow) {
            if (ATag == kInteger && FitsNarrow(AValue)) {
                static_cast<qint32 *>(Payload)[AOffset] = qint32(qint64(AValue));
                return;
            }
            Widen();
        }
        static_cast<quint64 *>(Payload)[AOffset] = AValue;
    }

    static bool FitsNarrow(quint64 AValue)
    {
        const qint64 value = qint64(AValue);
        return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
    }

    void Widen()
    {
        auto *wide = static_cast<quint64 *>(Reallocate(nullptr, size_t(Capacity) * sizeof(quint64)));
        for (qint32 s = 0; s < Capacity; ++s)
            if (HasPayload(TagAt(s)))
                wide[s] = At(s);
        std::free(Payload);
        Payload = wide;
        Narrow = false;
    }

    void Resize(qint32 ASlots)
    {
        if (Tags) {
            Tags = static_cast<quint8 *>(Reallocate(Tags, size_t(ASlots)));
            std::memset(Tags + Capacity, kNull, size_t(ASlots - Capacity));
        }
        if (Payload)
            Payload = Reallocate(Payload, PayloadBytes(ASlots));
        Capacity = ASlots;
    }
};

struct TkvtCellStore::TColumn {
    std::vector<TChunk> Chunks;
    bool DictionaryOff = false;
    std::unique_ptr<TDictionary> Dictionary;
};

TkvtCellStore::TkvtCellStore() = default;

TkvtCellStore::~TkvtCellStore() = default;

qint32 TkvtCellStore::AcquireSlot(qint32 ALength)
{
    qint32 slot = FSlotCount;
    if (!FFreeSlots.empty()) {
        slot = FFreeSlots.back();
        FFreeSlots.pop_back();
    } else {
        FLengths.push_back(0);
        ++FSlotCount;
    }
    FLengths[size_t(slot)] = ALength;
    return slot;
}

void TkvtCellStore::ReleaseSlot(qint32 ASlot)
{
    Q_ASSERT(ASlot >= 0 && ASlot < FSlotCount);
    const size_t chunk = size_t(ASlot >> kChunkShift);
    const qint32 offset = ASlot & kChunkMask;
    for (TColumn &column : FColumns)
        if (chunk < column.Chunks.size() && offset < column.Chunks[chunk].Capacity)
            Store(column.Chunks[chunk], offset, kNull, 0);
    FLengths[size_t(ASlot)] = 0;
    FFreeSlots.push_back(ASlot);
}

void TkvtCellStore::Clear()
{
    FColumns.clear();
    FFreeSlots.clear();
    FLengths = {};
    FSlotCount = 0;
}

inline TkvtCellStore::TRawCell TkvtCellStore::RawOf(const TColumn &AColumn, qint32 ASlot)
{
    const size_t index = size_t(ASlot >> kChunkShift);
    if (index >= AColumn.Chunks.size())
        return TRawCell();
    const TChunk &chunk = AColumn.Chunks[index];
    const qint32 offset = ASlot & kChunkMask;
    if (offset >= chunk.Capacity)
        return TRawCell();
    const quint8 tag = chunk.TagAt(offset);
    return TRawCell{HasPayload(tag) ? chunk.At(offset) : 0, tag};
}

TFieldValue TkvtCellStore::ValueOf(const TRawCell &ACell)
{
    TFieldValue cell;
    switch (ACell.Tag) {
    case kNull: break;
    case kFalse:
    case kTrue:
        cell.FFieldType = TThSafeFieldType::tftBoolean;
        cell.FIntValue = ACell.Tag == kTrue ? 1 : 0;
        break;
    case kText:
        cell.FText = TextOf(ACell.Payload);
        kvtText::Retain(cell.FText);
        cell.FFieldType = TThSafeFieldType::tftString;
        break;
    default:
        cell.FIntValue = std::bit_cast<qint64>(ACell.Payload);
        cell.FFieldType = TThSafeFieldType(ACell.Tag);
        break;
    }
    return cell;
}

// The hot read of every cell: built in place, without a call per cell.
[[gnu::flatten]] TFieldValue TkvtCellStore::Get(int AColumn, qint32 ASlot) const
{
    Q_ASSERT(AColumn >= 0 && ASlot >= 0);
    if (size_t(AColumn) >= FColumns.size())
        return TFieldValue();
    return ValueOf(RawOf(FColumns[size_t(AColumn)], ASlot));
}

void TkvtCellStore::GetRaw(int AColumn, std::span<const qint32> ASlots, TRawCell *AOut) const
{
    if (AColumn < 0 || size_t(AColumn) >= FColumns.size()) {
        std::fill_n(AOut, ASlots.size(), TRawCell());
        return;
    }
    const TColumn &column = FColumns[size_t(AColumn)];
    for (size_t i = 0; i < ASlots.size(); ++i)
        AOut[i] = RawOf(column, ASlots[i]);
}

[[gnu::flatten]] TkvtCellStore::TRawCell TkvtCellStore::GetRaw(int AColumn, qint32 ASlot) const
{
    if (AColumn < 0 || size_t(AColumn) >= FColumns.size())
        return TRawCell();
    return RawOf(FColumns[size_t(AColumn)], ASlot);
}

void TkvtCellStore::CopyColumn(int AColumn, std::span<const qint32> ASlots, const TkvtCellStore &ASource,
                               int ASourceColumn, std::span<const qint32> ASourceSlots)
{
    Q_ASSERT(AColumn >= 0 && ASlots.size() == ASourceSlots.size());
    if (ASourceColumn < 0 || size_t(ASourceColumn) >= ASource.FColumns.size())
        return;
    // Made first, so that the source column stays where it is when both are of this store.
    if (size_t(AColumn) >= FColumns.size())
        FColumns.resize(size_t(AColumn) + 1);
    const TColumn &from = ASource.FColumns[size_t(ASourceColumn)];
    for (size_t i = 0; i < ASlots.size(); ++i) {
        if (ASourceSlots[i] < 0)
            continue;
        const qint32 slot = ASlots[i];
        GrowLength(slot, AColumn + 1);
        const TRawCell cell = RawOf(from, ASourceSlots[i]);
        if (cell.Tag == kNull && RawOf(FColumns[size_t(AColumn)], slot).Tag == kNull)
            continue;
        const TPayload payload = !HasPayload(cell.Tag)                                   ? TPayload::None
                                 : cell.Tag == kInteger && TChunk::FitsNarrow(cell.Payload) ? TPayload::Narrow
                                                                                          : TPayload::Wide;
        TChunk &chunk = *Writable(AColumn, slot, payload).second;
        if (cell.Tag == kText)
            kvtText::Retain(TextOf(cell.Payload));
        Store(chunk, slot & kChunkMask, cell.Tag, cell.Payload);
    }
}

TThSafeFieldType TkvtCellStore::TypeAt(int AColumn, qint32 ASlot, qsizetype &ATextLength) const
{
    Q_ASSERT(AColumn >= 0 && ASlot >= 0);
    if (size_t(AColumn) >= FColumns.size())
        return TThSafeFieldType::tftNull;
    const std::vector<TChunk> &chunks = FColumns[size_t(AColumn)].Chunks;
    const size_t index = size_t(ASlot >> kChunkShift);
    if (index >= chunks.size())
        return TThSafeFieldType::tftNull;
    const TChunk &chunk = chunks[index];
    const qint32 offset = ASlot & kChunkMask;
    if (offset >= chunk.Capacity)
        return TThSafeFieldType::tftNull;
    const quint8 tag = chunk.TagAt(offset);
    if (tag == kText)
        ATextLength = TextOf(chunk.At(offset))->size();
    return tag == kTrue ? TThSafeFieldType::tftBoolean : TThSafeFieldType(tag);
}

// Slots come mostly in order, so the chunk is looked up only when it changes; texts are read
// only for their length.
TkvtCellStore::TSurvey TkvtCellStore::Survey(int AColumn, std::span<const qint32> ASlots) const
{
    TSurvey survey;
    if (AColumn < 0 || size_t(AColumn) >= FColumns.size())
        return survey;
    const std::vector<TChunk> &chunks = FColumns[size_t(AColumn)].Chunks;
    quint32 tags = 0;
    qsizetype longest = 0;
    size_t current = std::numeric_limits<size_t>::max();
    const TChunk *chunk = nullptr;
    // A text's length lies in its handle, which a lookup a few slots ahead fetches early.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < ASlots.size(); ++i) {
        if (i + kAhead < ASlots.size() && chunk) {
            const qint32 ahead = ASlots[i + kAhead];
            const qint32 offset = ahead & kChunkMask;
            if (ahead >= 0 && size_t(ahead >> kChunkShift) == current && offset < chunk->Capacity &&
                chunk->TagAt(offset) == kText)
                __builtin_prefetch(TextOf(chunk->At(offset)));
        }
        const qint32 slot = ASlots[i];
        if (slot < 0 || AColumn >= FLengths[size_t(slot)])
            continue;
        const size_t index = size_t(slot >> kChunkShift);
        if (index != current) {
            current = index;
            chunk = index < chunks.size() ? &chunks[index] : nullptr;
        }
        const qint32 offset = slot & kChunkMask;
        if (!chunk || offset >= chunk->Capacity)
            continue;
        const quint8 tag = chunk->TagAt(offset);
        tags |= 1u << tag;
        if (tag == kText)
            longest = std::max(longest, TextOf(chunk->At(offset))->size());
    }
    if (tags & (1u << kTrue))
        tags = (tags & ~(1u << kTrue)) | (1u << kFalse);
    survey.Types = tags & ~(1u << kNull);
    survey.LongestText = longest;
    return survey;
}

std::pair<TkvtCellStore::TColumn *, TkvtCellStore::TChunk *> TkvtCellStore::Writable(int AColumn, qint32 ASlot,
                                                                                     TPayload APayload)
{
    Q_ASSERT(AColumn >= 0 && ASlot >= 0 && ASlot < FSlotCount);
    if (size_t(AColumn) >= FColumns.size())
        FColumns.resize(size_t(AColumn) + 1);
    TColumn &column = FColumns[size_t(AColumn)];
    const size_t index = size_t(ASlot >> kChunkShift);
    if (index >= column.Chunks.size())
        column.Chunks.resize(index + 1);
    TChunk &chunk = column.Chunks[index];
    const qint32 offset = ASlot & kChunkMask;
    if (offset >= chunk.Capacity)
        chunk.Resize(index > 0 ? kChunkSlots : std::min(kChunkSlots, std::max({offset + 1, chunk.Capacity * 2, kMinChunkSlots})));
    if (APayload != TPayload::None && !chunk.Payload) {
        chunk.Narrow = APayload == TPayload::Narrow;
        chunk.Payload = Reallocate(nullptr, chunk.PayloadBytes(chunk.Capacity));
    }
    return {&column, &chunk};
}

void TkvtCellStore::Store(TChunk &AChunk, qint32 AOffset, quint8 ATag, quint64 APayload)
{
    const quint8 old = AChunk.TagAt(AOffset);
    const quint64 oldPayload = old == kText ? AChunk.At(AOffset) : 0;
    AChunk.SetTag(AOffset, ATag);
    if (HasPayload(ATag))
        AChunk.Put(AOffset, ATag, APayload);
    // Released last: the new cell may share the old one's buffer.
    if (old == kText)
        kvtText::Release(TextOf(oldPayload));
}

TkvtCellStore::TDictionary *TkvtCellStore::DictionaryFor(TColumn &AColumn, QStringView AText)
{
    if (AColumn.DictionaryOff || !MayShare(AText.size()))
        return nullptr;
    if (!AColumn.Dictionary)
        AColumn.Dictionary = std::make_unique<TDictionary>();
    return AColumn.Dictionary.get();
}

void TkvtCellStore::Remember(TColumn &AColumn, const QString *AText, quint32 AHash)
{
    if (!AColumn.Dictionary->Add(AText, AHash)) {
        AColumn.Dictionary.reset();
        AColumn.DictionaryOff = true;
    }
}

const QString *TkvtCellStore::Intern(TColumn &AColumn, const QString *AText, bool AOwned)
{
    if (TDictionary *dictionary = DictionaryFor(AColumn, *AText)) {
        const quint32 hash = HashOf(*AText);
        if (const QString *known = dictionary->Take(*AText, hash)) {
            if (AOwned)
                kvtText::Release(AText);
            return known;
        }
        Remember(AColumn, AText, hash);
    }
    if (!AOwned)
        kvtText::Retain(AText);
    return AText;
}

void TkvtCellStore::Set(int AColumn, qint32 ASlot, const TFieldValue &AValue)
{
    SetCell(AColumn, ASlot, AValue, false);
}

void TkvtCellStore::Set(int AColumn, qint32 ASlot, TFieldValue &&AValue)
{
    SetCell(AColumn, ASlot, AValue, true);
    // The cell took the value's reference to its text.
    if (AValue.FFieldType == TThSafeFieldType::tftString) {
        AValue.FFieldType = TThSafeFieldType::tftNull;
        AValue.FIntValue = 0;
    }
}

void TkvtCellStore::SetCell(int AColumn, qint32 ASlot, const TFieldValue &AValue, bool ATakeText)
{
    using enum TThSafeFieldType;
    const TThSafeFieldType type = AValue.FieldType();
    const TPayload payload = type == tftNull || type == tftBoolean ? TPayload::None
                             : type == tftInteger && TChunk::FitsNarrow(quint64(AValue.FIntValue)) ? TPayload::Narrow
                                                                                                   : TPayload::Wide;
    const auto [column, chunk] = Writable(AColumn, ASlot, payload);
    const qint32 offset = ASlot & kChunkMask;
    switch (type) {
    case tftNull: Store(*chunk, offset, kNull, 0); break;
    case tftBoolean: Store(*chunk, offset, AValue.FIntValue != 0 ? kTrue : kFalse, 0); break;
    case tftString: Store(*chunk, offset, kText, PayloadOf(Intern(*column, AValue.FText, ATakeText))); break;
    default: Store(*chunk, offset, quint8(type), std::bit_cast<quint64>(AValue.FIntValue)); break;
    }
}

const QString *TkvtCellStore::TextHandle(TColumn &AColumn, QStringView AText, const quint32 *AHash)
{
    if (AText.isEmpty())
        return kvtText::Empty();
    TDictionary *dictionary = DictionaryFor(AColumn, AText);
    if (!dictionary)
        return kvtText::New(AText);
    const quint32 hash = AHash ? *AHash : HashOf(AText);
    if (const QString *known = dictionary->Take(AText, hash))
        return known;
    const QString *text = kvtText::New(AText);
    Remember(AColumn, text, hash);
    return text;
}

void TkvtCellStore::SetText(int AColumn, qint32 ASlot, QStringView AText)
{
    const auto [column, chunk] = Writable(AColumn, ASlot, TPayload::Wide);
    Store(*chunk, ASlot & kChunkMask, kText, PayloadOf(TextHandle(*column, AText, nullptr)));
}

void TkvtCellStore::StopSharingTexts(int AColumn)
{
    Q_ASSERT(AColumn >= 0);
    if (size_t(AColumn) >= FColumns.size())
        FColumns.resize(size_t(AColumn) + 1);
    TColumn &column = FColumns[size_t(AColumn)];
    column.Dictionary.reset();
    column.DictionaryOff = true;
}

void TkvtCellStore::StoreLoaded(int AColumn, std::span<const TLoadedCell> ACells, const char16_t *AChars)
{
    Q_ASSERT(AColumn >= 0);
    if (size_t(AColumn) >= FColumns.size())
        FColumns.resize(size_t(AColumn) + 1);
    StoreLoadedCells(AColumn, ACells, AChars, {});
}

void TkvtCellStore::StoreLoadedColumns(std::span<const TLoadedColumn> AParts, bool AParallel)
{
    if (!AParallel || AParts.size() < 2) {
        for (const TLoadedColumn &part : AParts)
            StoreLoaded(part.Column, part.Cells, part.Chars);
        return;
    }
    // The parts of each column, in their order.
    std::vector<std::vector<size_t>> byColumn;
    std::vector<int> where;   // by column: its place in byColumn, or -1
    for (size_t i = 0; i < AParts.size(); ++i) {
        const size_t column = size_t(AParts[i].Column);
        if (where.size() <= column)
            where.resize(column + 1, -1);
        if (where[column] < 0) {
            where[column] = int(byColumn.size());
            byColumn.emplace_back();
        }
        byColumn[size_t(where[column])].push_back(i);
    }
    if (where.size() > FColumns.size())
        FColumns.resize(where.size());
    // The slots' lengths are shared by the columns: each part marks the cells that grow theirs,
    // and they are grown here once the columns are written, also when one failed.
    std::vector<std::vector<quint8>> grows(AParts.size());
    for (size_t i = 0; i < AParts.size(); ++i)
        grows[i].assign(AParts[i].Cells.size(), 0);
    const auto growLengths = [&] {
        for (size_t i = 0; i < AParts.size(); ++i)
            for (size_t k = 0; k < grows[i].size(); ++k)
                if (grows[i][k])
                    GrowLength(AParts[i].Cells[k].Slot, AParts[i].Column + 1);
    };
    try {
        Threading::ParallelFor(0, qint64(byColumn.size()) - 1, [&](qint64 AIndex) {
            for (const size_t i : byColumn[size_t(AIndex)])
                StoreLoadedCells(AParts[i].Column, AParts[i].Cells, AParts[i].Chars, grows[i]);
        });
    } catch (...) {
        growLengths();
        throw;
    }
    growLengths();
}

void TkvtCellStore::StoreLoadedCells(int AColumn, std::span<const TLoadedCell> ACells, const char16_t *AChars,
                                     std::span<quint8> AGrows)
{
    using enum TThSafeFieldType;
    const auto grow = [&](size_t AIndex) {
        if (AGrows.empty())
            GrowLength(ACells[AIndex].Slot, AColumn + 1);
        else
            AGrows[AIndex] = 1;
    };
    const auto textOf = [AChars](const TLoadedCell &ACell) {
        return QStringView(AChars + ACell.Payload, ACell.Length);
    };
    const auto shared = [](const TLoadedCell &ACell) { return ACell.Type == tftString && MayShare(ACell.Length); };
    // The texts' hashes first, each dictionary entry they lead to fetched meanwhile, then the
    // entries' characters: a lookup then finds both in the cache instead of waiting for each.
    std::vector<quint32> hashes;
    if (const TColumn &column = FColumns[size_t(AColumn)]; !column.DictionaryOff) {
        hashes.resize(ACells.size());
        for (size_t i = 0; i < ACells.size(); ++i)
            if (shared(ACells[i])) {
                hashes[i] = HashOf(textOf(ACells[i]));
                if (column.Dictionary)
                    column.Dictionary->Prefetch(hashes[i]);
            }
        if (column.Dictionary)
            for (size_t i = 0; i < ACells.size(); ++i)
                if (shared(ACells[i]))
                    column.Dictionary->PrefetchText(textOf(ACells[i]), hashes[i]);
    }
    for (size_t i = 0; i < ACells.size(); ++i) {
        const TLoadedCell &cell = ACells[i];
        const qint32 offset = cell.Slot & kChunkMask;
        if (cell.Type == tftNull) {
            if (RawOf(FColumns[size_t(AColumn)], cell.Slot).Tag == kNull)
                continue;
            grow(i);
            Store(*Writable(AColumn, cell.Slot, TPayload::None).second, offset, kNull, 0);
            continue;
        }
        grow(i);
        switch (cell.Type) {
        case tftString: {
            const auto [column, chunk] = Writable(AColumn, cell.Slot, TPayload::Wide);
            const QString *text = TextHandle(*column, textOf(cell), hashes.empty() ? nullptr : &hashes[i]);
            Store(*chunk, offset, kText, PayloadOf(text));
            break;
        }
        case tftBoolean:
            Store(*Writable(AColumn, cell.Slot, TPayload::None).second, offset, cell.Payload != 0 ? kTrue : kFalse, 0);
            break;
        case tftInteger: {
            const TPayload payload = TChunk::FitsNarrow(cell.Payload) ? TPayload::Narrow : TPayload::Wide;
            Store(*Writable(AColumn, cell.Slot, payload).second, offset, kInteger, cell.Payload);
            break;
        }
        default:
            Store(*Writable(AColumn, cell.Slot, TPayload::Wide).second, offset, quint8(cell.Type), cell.Payload);
            break;
        }
    }
}
