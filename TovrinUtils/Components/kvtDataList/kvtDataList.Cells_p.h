#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QStringView>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// The cells of one table's records, stored column by column. Each record owns a slot. A column
// keeps its slots in chunks of a few thousand: one tag byte per slot and, once the chunk holds
// anything but nulls and booleans, four payload bytes per slot while it holds only integers that
// fit 32 bits, else eight. A chunk exists from the first write into it and a slot without one
// reads as null, so a column that only ever held nulls costs nothing; chunks are small enough for
// the allocator to reuse their memory. A text cell's payload is a shared text buffer. A column
// looks its short texts up among those it already holds, so a repeated text is stored once, until
// that dictionary grows large without paying for itself.
//
// Reads never change the store, so several threads may read at once; writes need the table's
// write lock where other threads read.
class TkvtCellStore {
public:
    TkvtCellStore();
    TkvtCellStore(const TkvtCellStore &) = delete;
    TkvtCellStore &operator=(const TkvtCellStore &) = delete;
    ~TkvtCellStore();

    // A slot whose cell array is ALength cells long.
    qint32 AcquireSlot(qint32 ALength);
    // Room for ACount more slots.
    void ReserveSlots(qint32 ACount) { FLengths.reserve(FLengths.size() + size_t(std::max(ACount, 0))); }
    qint32 Length(qint32 ASlot) const { return FLengths[size_t(ASlot)]; }
    void GrowLength(qint32 ASlot, qint32 ALength)
    {
        qint32 &length = FLengths[size_t(ASlot)];
        length = std::max(length, ALength);
    }
    // Every cell of the slot becomes null and the slot is handed out again later.
    void ReleaseSlot(qint32 ASlot);
    // Drops every cell and slot.
    void Clear();

    TFieldValue Get(int AColumn, qint32 ASlot) const;
    // The type of a cell and, for a text, its length in ATextLength, read without taking a
    // reference to the text.
    TThSafeFieldType TypeAt(int AColumn, qint32 ASlot, qsizetype &ATextLength) const;
    // What a column holds at many slots: the types met, one bit (1 << type) each with nulls left
    // out, and the length of the longest text. Negative slots and cells past their slot's length
    // count as nulls.
    struct TSurvey {
        quint32 Types = 0;
        qsizetype LongestText = 0;
    };
    TSurvey Survey(int AColumn, std::span<const qint32> ASlots) const;
    void Set(int AColumn, qint32 ASlot, const TFieldValue &AValue);
    void Set(int AColumn, qint32 ASlot, TFieldValue &&AValue);
    // A text cell; a text the column holds already is shared without a new allocation.
    void SetText(int AColumn, qint32 ASlot, QStringView AText);
    // The column stores its texts from now on without looking them up among those it holds: for
    // texts known to be distinct, where the look-ups would find nothing.
    void StopSharingTexts(int AColumn);

    // A cell as the store keeps it: a tag and a payload, read without building a value or taking
    // a reference to a text. Equal raw cells hold equal values; equal values may differ in raw
    // form (one text in two buffers). Valid while the cell is not written.
    struct TRawCell {
        // The tag is the field type, except that booleans are split in two: false takes the
        // boolean's number, true this one.
        static constexpr quint8 kTrueTag = 6;

        quint64 Payload = 0;
        quint8 Tag = 0;
        bool operator==(const TRawCell &) const = default;

        TThSafeFieldType Type() const { return Tag == kTrueTag ? TThSafeFieldType::tftBoolean : TThSafeFieldType(Tag); }
        bool Bool() const { return Tag == kTrueTag; }
        // Integers; the bits of a float or a date-time.
        qint64 Int() const { return qint64(Payload); }
        double Double() const { return std::bit_cast<double>(Payload); }
        const QString &Text() const { return *reinterpret_cast<const QString *>(std::uintptr_t(Payload)); }
    };
    // A cell a load writes: the field type and, as TRawCell holds it, the payload (booleans: 0 or
    // 1); a text's payload is where its Length characters start in the load's character buffer.
    struct TLoadedCell {
        quint64 Payload = 0;
        qint32 Slot = 0;
        qint32 Length = 0;
        TThSafeFieldType Type = TThSafeFieldType::tftNull;
    };
    // ACells written in order into column AColumn as Set and SetText write them, a slot's length
    // growing to cover the column where a value goes; a null is written only over a value.
    void StoreLoaded(int AColumn, std::span<const TLoadedCell> ACells, const char16_t *AChars);
    // Loaded cells of several columns, each part written as StoreLoaded writes it, the parts of
    // one column in their order; with AParallel different columns are written on the pool's
    // workers at once.
    struct TLoadedColumn {
        int Column = 0;
        std::span<const TLoadedCell> Cells;
        const char16_t *Chars = nullptr;
    };
    void StoreLoadedColumns(std::span<const TLoadedColumn> AParts, bool AParallel);

    // The cells of one column for many slots; a negative column reads as nulls. A cell at or past
    // its slot's length is null, as nothing writes there.
    void GetRaw(int AColumn, std::span<const qint32> ASlots, TRawCell *AOut) const;
    // The same for one slot.
    TRawCell GetRaw(int AColumn, qint32 ASlot) const;
    static TFieldValue ValueOf(const TRawCell &ACell);
    // Column ASourceColumn of ASource's slots into AColumn of this store's slots, pair by pair,
    // the texts shared; a negative source slot or column leaves the target cell as it is. The
    // target slots must be long enough already.
    void CopyColumn(int AColumn, std::span<const qint32> ASlots, const TkvtCellStore &ASource, int ASourceColumn,
                    std::span<const qint32> ASourceSlots);

private:
    class TDictionary;
    struct TChunk;
    struct TColumn;

    // What payload a write needs: none (null, boolean), a 32-bit integer, or eight bytes.
    enum class TPayload : quint8 { None, Narrow, Wide };
    // The column and the chunk that hold the slot, made or grown as needed.
    std::pair<TColumn *, TChunk *> Writable(int AColumn, qint32 ASlot, TPayload APayload);
    // The column's dictionary when AText may go into it.
    TDictionary *DictionaryFor(TColumn &AColumn, QStringView AText);
    // Adds a text the dictionary lacks; a dictionary that no longer pays goes.
    void Remember(TColumn &AColumn, const QString *AText, quint32 AHash);
    // The text handle to store, holding one reference for the cell; AOwned says whether the
    // caller's reference to AText passes to the cell.
    const QString *Intern(TColumn &AColumn, const QString *AText, bool AOwned);
    // The handle a text cell stores, with one reference for the cell: the column's copy where it
    // has one, else a new text. AHash, when given, is the text's hash.
    const QString *TextHandle(TColumn &AColumn, QStringView AText, const quint32 *AHash);
    static void Store(TChunk &AChunk, qint32 AOffset, quint8 ATag, quint64 APayload);
    // StoreLoaded's writes into a column that exists; with AGrows given, a cell that would grow
    // its slot's length is marked there instead, for writes of other columns at the same time.
    void StoreLoadedCells(int AColumn, std::span<const TLoadedCell> ACells, const char16_t *AChars,
                          std::span<quint8> AGrows);
    // The cell for AValue; with ATakeText the value's reference to its text passes to the cell.
    void SetCell(int AColumn, qint32 ASlot, const TFieldValue &AValue, bool ATakeText);
    static TRawCell RawOf(const TColumn &AColumn, qint32 ASlot);

    std::vector<TColumn> FColumns;
    std::vector<qint32> FFreeSlots;
    std::vector<qint32> FLengths;   // by slot
    qint32 FSlotCount = 0;
};
