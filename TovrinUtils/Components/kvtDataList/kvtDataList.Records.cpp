// TkvtDataRecord: a record's cells in the table's store, reading and writing fields with their
// change events, the typed getters, and the field writer and raw cell access.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Cells_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace {

// A background indexing run reads cells on a pool thread under the table's read lock. While one
// is in progress every cell write takes the table's write lock; otherwise the table belongs to
// one thread and writes take no lock.
class TCellWriteGuard {
public:
    explicit TCellWriteGuard(const TkvtDataList *ATable)
        : FTable(ATable && ATable->IndexingInProgress() ? ATable : nullptr)
    {
        if (FTable)
            FTable->BeginWrite();
    }
    ~TCellWriteGuard()
    {
        if (FTable)
            FTable->EndWrite();
    }
    TCellWriteGuard(const TCellWriteGuard &) = delete;
    TCellWriteGuard &operator=(const TCellWriteGuard &) = delete;

private:
    const TkvtDataList *FTable;
};

// Whether a write leaves the cell as it is. Texts must match exactly: CompareTo ignores case, and
// a write that only changes case would otherwise be dropped and never saved.
bool WriteChangesNothing(const TFieldValue &AOld, const TFieldValue &ANew)
{
    using enum TThSafeFieldType;
    if (AOld.FieldType() == tftString && ANew.FieldType() == tftString)
        return AOld.StringValue() == ANew.StringValue();
    return AOld.CompareTo(ANew) == 0;
}

// The memory of records. A record is smaller than the least block the allocator hands out, and a
// table holds a great many, so records come from pages of slots of their own size: a free slot is
// reused first, a page whose slots are all free goes back to the allocator unless it is the last
// one with room. One lock serves every thread.
class TRecordPool {
public:
    static TRecordPool &Instance()
    {
        // Never destroyed: records may outlive the other statics.
        static TRecordPool *const pool = new TRecordPool;
        return *pool;
    }

    void *Take()
    {
        const std::lock_guard lock(FMutex);
        return TakeLocked();
    }

    // ABlocks.size() slots under one lock.
    void Take(std::span<void *> ABlocks)
    {
        const std::lock_guard lock(FMutex);
        for (void *&block : ABlocks)
            block = TakeLocked();
    }

    void Give(void *ASlot) noexcept
    {
        const std::lock_guard lock(FMutex);
        GiveLocked(ASlot);
    }

    void Give(std::span<void *const> ABlocks) noexcept
    {
        const std::lock_guard lock(FMutex);
        for (void *block : ABlocks)
            GiveLocked(block);
    }

private:
    void *TakeLocked()
    {
        if (!FOpen)
            Open(NewPage());
        TPage *page = FOpen;
        void *slot = page->Free;
        if (slot)
            page->Free = *static_cast<void **>(slot);
        else {
            slot = page->Fresh;
            page->Fresh += kSlotBytes;
        }
        if (++page->Used == kSlotsPerPage)
            Close(page);
        return slot;
    }

    void GiveLocked(void *ASlot) noexcept
    {
        TPage *page = PageOf(ASlot);
        *static_cast<void **>(ASlot) = page->Free;
        page->Free = ASlot;
        if (page->Used-- == kSlotsPerPage)
            Open(page);
        if (page->Used == 0 && FOpenCount > 1) {
            Close(page);
            FPages.erase(std::lower_bound(FPages.begin(), FPages.end(), page));
            std::free(page);
        }
    }

    static constexpr size_t kSlotBytes = (sizeof(TkvtDataRecord) + alignof(TkvtDataRecord) - 1) / alignof(TkvtDataRecord) *
                                         alignof(TkvtDataRecord);
    static_assert(kSlotBytes >= sizeof(void *));
    // Below the size the allocator maps on its own, so pages come from its heap like other blocks.
    static constexpr size_t kPageBytes = size_t(1) << 16;

    struct TPage {
        TPage *Prev = nullptr;   // among the pages with room
        TPage *Next = nullptr;
        void *Free = nullptr;    // slots given back, each holding the next
        char *Fresh = nullptr;   // slots from here on were never handed out
        size_t Used = 0;
        bool Listed = false;
    };
    static constexpr size_t kHeaderBytes = (sizeof(TPage) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                           alignof(std::max_align_t);
    static constexpr size_t kSlotsPerPage = (kPageBytes - kHeaderBytes) / kSlotBytes;

    TPage *NewPage()
    {
        void *block = std::malloc(kPageBytes);
        if (!block)
            throw std::bad_alloc();
        auto *page = new (block) TPage;
        page->Fresh = static_cast<char *>(block) + kHeaderBytes;
        FPages.insert(std::upper_bound(FPages.begin(), FPages.end(), page), page);
        return page;
    }

    // The page that holds a slot: the last page that starts at or before it.
    TPage *PageOf(void *ASlot) const
    {
        const auto after = std::upper_bound(FPages.begin(), FPages.end(), ASlot,
                                            [](void *ASlotAt, TPage *APage) { return std::less<>()(ASlotAt, APage); });
        Q_ASSERT(after != FPages.begin());
        return *(after - 1);
    }

    void Open(TPage *APage)
    {
        APage->Prev = nullptr;
        APage->Next = FOpen;
        if (FOpen)
            FOpen->Prev = APage;
        FOpen = APage;
        APage->Listed = true;
        ++FOpenCount;
    }

    void Close(TPage *APage)
    {
        if (!APage->Listed)
            return;
        (APage->Prev ? APage->Prev->Next : FOpen) = APage->Next;
        if (APage->Next)
            APage->Next->Prev = APage->Prev;
        APage->Listed = false;
        --FOpenCount;
    }

    std::mutex FMutex;
    std::vector<TPage *> FPages;   // by address
    TPage *FOpen = nullptr;
    size_t FOpenCount = 0;
};

} // namespace

struct TkvtDataRecord::TExtras {
    std::unique_ptr<TkvtDataRecordChangeEvent> OnChange;
    std::vector<TFieldValue> Cells;   // only without a table
    qint32 UpdateCount = 0;
    bool Changed = false;
};

// Under AddressSanitizer every record is a block of its own, so a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooledRecords = false;
#else
constexpr bool kPooledRecords = true;
#endif

void *TkvtDataRecord::operator new(std::size_t ASize)
{
    return kPooledRecords && ASize == sizeof(TkvtDataRecord) ? TRecordPool::Instance().Take() : ::operator new(ASize);
}

void TkvtDataRecord::operator delete(void *ABlock, std::size_t ASize) noexcept
{
    if (!ABlock)
        return;
    if (kPooledRecords && ASize == sizeof(TkvtDataRecord))
        TRecordPool::Instance().Give(ABlock);
    else
        ::operator delete(ABlock);
}

TkvtDataRecord::TkvtDataRecord(qint32 ARecNo, TkvtDataList *AOwner) : FOwner(AOwner), FRecNo(ARecNo)
{
    if (FOwner)
        FSlot = FOwner->FCells->AcquireSlot(FOwner->FieldCount());
}

int TkvtDataRecord::FieldCount() const
{
    if (FSlot >= 0)
        return FOwner->FCells->Length(FSlot);
    return FExtras ? int(FExtras->Cells.size()) : 0;
}

int TkvtDataRecord::UpdateCount() const { return FExtras ? FExtras->UpdateCount : 0; }

void TkvtDataRecord::BeginUpdate() { ++Extras().UpdateCount; }

TkvtDataRecord::~TkvtDataRecord()
{
    if (FSlot >= 0 && !FOwner->FDroppingRecords)
        FOwner->FCells->ReleaseSlot(FSlot);
}

TkvtDataRecord::TExtras &TkvtDataRecord::Extras()
{
    if (!FExtras)
        FExtras = std::make_unique<TExtras>();
    return *FExtras;
}

void TkvtDataRecord::SetOwner(TkvtDataList *AValue)
{
    if (AValue == FOwner)
        return;
    const int count = FieldCount();
    std::vector<TFieldValue> cells;
    cells.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        cells.push_back(GetFieldByIndex(i));
    if (FSlot >= 0)
        FOwner->FCells->ReleaseSlot(FSlot);
    FSlot = -1;
    FOwner = AValue;
    if (FOwner) {
        FSlot = FOwner->FCells->AcquireSlot(count);
        for (int i = 0; i < count; ++i)
            if (!cells[size_t(i)].IsNull())
                FOwner->FCells->Set(i, FSlot, std::move(cells[size_t(i)]));
        if (FExtras)
            FExtras->Cells.clear();
    } else {
        Extras().Cells = std::move(cells);
    }
}

void TkvtDataRecord::SetRecNo(qint32 AValue)
{
    if (AValue == FRecNo)
        return;
    // The table's map keeps the RecNo the record had.
    if (FOwner)
        FOwner->LeaveDenseRecNos();
    FRecNo = AValue;
    Changed();
}

TkvtDataRecordChangeEvent TkvtDataRecord::OnChange() const
{
    return FExtras && FExtras->OnChange ? *FExtras->OnChange : TkvtDataRecordChangeEvent();
}

void TkvtDataRecord::SetOnChange(TkvtDataRecordChangeEvent AValue)
{
    if (AValue)
        Extras().OnChange = std::make_unique<TkvtDataRecordChangeEvent>(std::move(AValue));
    else if (FExtras)
        FExtras->OnChange.reset();
}

void TkvtDataRecord::EndUpdate()
{
    if (UpdateCount() <= 0)
        return;
    if (--FExtras->UpdateCount > 0 || !FExtras->Changed)
        return;
    FExtras->Changed = false;
    std::exception_ptr error;
    try {
        if (FExtras && FExtras->OnChange)
            (*FExtras->OnChange)(this);
    } catch (...) {
        error = std::current_exception();
    }
    // The table hears of the changes even when the record's own handler failed.
    if (FOwner && FOwner->FEventDepth == 0)
        FOwner->DoRecordChanged(this, TChangeType::ctModify);
    if (error)
        std::rethrow_exception(error);
}

void TkvtDataRecord::Changed()
{
    if (UpdateCount() > 0)
        FExtras->Changed = true;
    else if (FExtras && FExtras->OnChange)
        (*FExtras->OnChange)(this);
}

void TkvtDataRecord::GrowTo(int ACount)
{
    if (FSlot >= 0)
        FOwner->FCells->GrowLength(FSlot, ACount);
    else if (ACount > FieldCount())
        Extras().Cells.resize(size_t(ACount));
}

TFieldValue TkvtDataRecord::GetFieldByIndex(int AIndex) const
{
    if (AIndex < 0 || AIndex >= FieldCount())
        return TFieldValue();
    if (FSlot >= 0)
        return FOwner->FCells->Get(AIndex, FSlot);
    return FExtras->Cells[size_t(AIndex)];
}

void TkvtDataRecord::Store(int AIndex, const TFieldValue &AValue)
{
    Q_ASSERT(AIndex >= 0);
    GrowTo(AIndex + 1);
    if (FSlot >= 0)
        FOwner->FCells->Set(AIndex, FSlot, AValue);
    else
        FExtras->Cells[size_t(AIndex)] = AValue;
}

void TkvtDataRecord::Store(int AIndex, TFieldValue &&AValue)
{
    Q_ASSERT(AIndex >= 0);
    GrowTo(AIndex + 1);
    if (FSlot >= 0)
        FOwner->FCells->Set(AIndex, FSlot, std::move(AValue));
    else
        FExtras->Cells[size_t(AIndex)] = std::move(AValue);
}

void TkvtDataRecord::StoreText(int AIndex, QStringView AText)
{
    Q_ASSERT(AIndex >= 0);
    if (FSlot < 0) {
        Store(AIndex, TFieldValue(AText.toString()));
        return;
    }
    GrowTo(AIndex + 1);
    FOwner->FCells->SetText(AIndex, FSlot, AText);
}

namespace {

// The column of a name that a caller reads by again and again, as a loop over the records does:
// kept per thread for the table's schema generation (unique in the process) by the text's
// address. The slot keeps a copy of the text, so while it is kept that address cannot come back
// holding other characters.
// The column of a name that a caller reads by again and again, as a loop over the records does:
// kept per thread for the table's schema generation (unique in the process) by the text's
// address. The slot keeps a copy of the text, so while it is kept that address cannot come back
// holding other characters. Two ways per set, the set picked by the text's address: a look-up
// costs one or two probes whatever the number of names kept, and two names of one set do not
// push each other out.
struct TRepeatedColumns {
    // Plain data, so that a hit reads the thread's slots directly; the kept copies, which need a
    // destructor and so a guarded thread-local, are touched only on a miss.
    struct TSlot {
        quint64 Generation;   // generations start at 1
        const QChar *Text;
        qsizetype Size;
        int Column;
    };
    static constexpr unsigned kSets = 8;

    static unsigned SetOf(const QChar *AText)
    {
        const auto address = std::uintptr_t(AText);
        return unsigned((address >> 3) ^ (address >> 7) ^ (address >> 12)) % kSets;
    }
    // -1 when the name is not kept for the generation.
    static int Find(quint64 AGeneration, const QString &AName)
    {
        const QChar *text = AName.constData();
        const TSlot *ways = Slots[SetOf(text)];
        for (unsigned way = 0; way < 2; ++way)
            if (ways[way].Text == text && ways[way].Size == AName.size() && ways[way].Generation == AGeneration)
                return ways[way].Column;
        return -1;
    }
    static void Keep(quint64 AGeneration, const QString &AName, int AColumn)
    {
        thread_local std::array<QString, 2 * kSets> kept;
        const unsigned set = SetOf(AName.constData());
        const unsigned way = Next[set] ? 1 : 0;
        kept[2 * set + way] = AName;
        Slots[set][way] = TSlot{AGeneration, AName.constData(), AName.size(), AColumn};
        Next[set] = way == 0;
    }

    static thread_local TSlot Slots[kSets][2];
    static thread_local bool Next[kSets];   // the way the set's next miss fills, in turn
};

thread_local TRepeatedColumns::TSlot TRepeatedColumns::Slots[kSets][2] = {};
thread_local bool TRepeatedColumns::Next[kSets] = {};

} // namespace

TFieldValue TkvtDataRecord::GetField(const QString &AName) const
{
    // The common case inline: a stored column read again by the same name.
    if (FOwner && FSlot >= 0 && FOwner->FVirtualFields.Count() == 0) {
        const int column = TRepeatedColumns::Find(FOwner->SchemaGeneration(), AName);
        if (column >= 0 && column < FOwner->FCells->Length(FSlot))
            return FOwner->FCells->Get(column, FSlot);
    }
    return GetFieldSlow(AName);
}

TFieldValue TkvtDataRecord::GetFieldSlow(const QString &AName) const
{
    if (!FOwner)
        return TFieldValue();
    const TkvtDataList &table = *FOwner;
    if (table.FVirtualFields.Count() > 0)
        if (TkvtVirtualField *field = table.FVirtualFields.FindByName(AName))
            return field->ReadFrom(this);
    const quint64 generation = table.SchemaGeneration();
    int column = TRepeatedColumns::Find(generation, AName);
    if (column < 0) {
        column = table.FindColumn(AName);
        if (column >= 0)
            TRepeatedColumns::Keep(generation, AName, column);
    }
    return GetFieldByIndex(column);
}

TFieldValue TkvtDataRecord::GetFieldDirect(const QString &ALowerName) const
{
    if (!FOwner)
        return TFieldValue();
    return GetFieldByIndex(FOwner->GetFieldIndex(ALowerName));
}

void TkvtDataRecord::SetFieldByIndex(int AIndex, const TFieldValue &AValue)
{
    if (AIndex < 0)
        return;
    const TCellWriteGuard guard(FOwner);
    Store(AIndex, AValue);
}

void TkvtDataRecord::SetFieldByIndex(int AIndex, TFieldValue &&AValue)
{
    if (AIndex < 0)
        return;
    const TCellWriteGuard guard(FOwner);
    Store(AIndex, std::move(AValue));
}

// The new value of a write, as WriteAt needs it: a cell, or a text that becomes a cell only when
// something has to see it.
class TkvtDataRecord::TNewCell {
public:
    explicit TNewCell(const TFieldValue &AValue) : FValue(&AValue) {}
    bool ChangesNothing(const TFieldValue &AOld) const { return WriteChangesNothing(AOld, *FValue); }
    Rtl::TVariant AsVariant() const { return FValue->AsVariant(); }
    void StoreInto(TkvtDataRecord &ARecord, int AIndex) const { ARecord.Store(AIndex, *FValue); }

private:
    const TFieldValue *FValue;
};

class TkvtDataRecord::TNewText {
public:
    explicit TNewText(QStringView AText) : FText(AText) {}
    bool ChangesNothing(const TFieldValue &AOld) const
    {
        if (AOld.IsNull())
            return false;
        if (AOld.FieldType() == TThSafeFieldType::tftString)
            return AOld.StringValue() == FText;
        return WriteChangesNothing(AOld, TFieldValue(FText.toString()));
    }
    Rtl::TVariant AsVariant() const { return Rtl::TVariant(FText.toString()); }
    void StoreInto(TkvtDataRecord &ARecord, int AIndex) const { ARecord.StoreText(AIndex, FText); }

private:
    QStringView FText;
};

template <typename TNew>
void TkvtDataRecord::WriteAt(int AIndex, const QString &AName, const QString &ALowerName, const TNew &ANew)
{
    TkvtDataList &table = *FOwner;
    const TFieldValue oldValue = GetFieldByIndex(AIndex);
    if (ANew.ChangesNothing(oldValue))
        return;

    if (UpdateCount() > 0) {
        const TCellWriteGuard guard(&table);
        ANew.StoreInto(*this, AIndex);
        FExtras->Changed = true;
        if (table.FChangeTracker.Enabled())
            table.FChangeTracker.TrackModify(this, ALowerName, oldValue);
        table.UpdateIndexesForField(this, ALowerName, oldValue);
        return;
    }

    const int depth = table.FEventDepth;
    const bool eventsWanted = depth == 0 && (table.FOnFieldChanging || table.FOnFieldChanged);
    const Rtl::TVariant oldVariant = eventsWanted ? oldValue.AsVariant() : Rtl::TVariant();
    const Rtl::TVariant newVariant = eventsWanted ? ANew.AsVariant() : Rtl::TVariant();
    if (eventsWanted && table.FOnFieldChanging && !table.DoFieldChanging(this, AName, oldVariant, newVariant))
        return;

    {
        const TCellWriteGuard guard(&table);
        ANew.StoreInto(*this, AIndex);
        if (table.FChangeTracker.Enabled())
            table.FChangeTracker.TrackModify(this, ALowerName, oldValue);
        table.UpdateIndexesForField(this, ALowerName, oldValue);
    }
    Changed();

    if (eventsWanted && table.FOnFieldChanged)
        table.DoFieldChanged(this, AName, oldVariant, newVariant);
    // Inside a handler of this table only the observers hear of the write.
    table.DoRecordChanged(this, TChangeType::ctModify);
}

void TkvtDataRecord::SetField(const QString &AName, const TFieldValue &AValue)
{
    if (!FOwner)
        return;
    TkvtDataList &table = *FOwner;
    if (table.FValidateOnModify)
        table.CheckValueValidation(this, AName, AValue);
    // The column exists from here on, even when the write turns out to change nothing.
    const int index = table.EnsureField(AName);
    // A copy: a handler below may add columns and move the names.
    const QString lowerName = table.ColumnName(index);
    WriteAt(index, AName, lowerName, TNewCell(AValue));
}

void TkvtDataRecord::SetFieldSilent(const QString &AName, const TFieldValue &AValue)
{
    if (!FOwner)
        return;
    TkvtDataList &table = *FOwner;
    int index = table.FindColumn(AName);
    TFieldValue oldValue;
    if (index < 0)
        index = table.EnsureField(AName);
    else
        oldValue = GetFieldByIndex(index);
    if (WriteChangesNothing(oldValue, AValue))
        return;
    const QString &lowerName = table.ColumnName(index);
    const TCellWriteGuard guard(&table);
    Store(index, AValue);
    if (table.FChangeTracker.Enabled())
        table.FChangeTracker.TrackModify(this, lowerName, oldValue);
    table.UpdateIndexesForField(this, lowerName, oldValue);
}

void TkvtDataRecord::LoadField(const QString &AName, const TFieldValue &AValue)
{
    if (!FOwner)
        return;
    const int index = FOwner->EnsureField(AName);
    const TCellWriteGuard guard(FOwner);
    Store(index, AValue);
}

void TkvtDataRecord::SetFieldRaw(const QString &AName, const TFieldValue &AValue) { LoadField(AName, AValue); }

bool TkvtDataRecord::HasField(const QString &AName) const
{
    return FOwner && !GetFieldByIndex(FOwner->FindColumn(AName)).IsNull();
}

void TkvtDataRecord::RemoveField(const QString &AName)
{
    if (!FOwner)
        return;
    const int index = FOwner->FindColumn(AName);
    if (index < 0 || index >= FieldCount())
        return;
    {
        const TCellWriteGuard guard(FOwner);
        Store(index, TFieldValue());
    }
    Changed();
}

void TkvtDataRecord::ClearFields()
{
    {
        const TCellWriteGuard guard(FOwner);
        for (int i = 0, count = FieldCount(); i < count; ++i)
            Store(i, TFieldValue());
    }
    Changed();
}

void TkvtDataRecord::CopyFieldsFrom(const TkvtDataRecord *ASource)
{
    if (!ASource || ASource->FOwner != FOwner)
        return;
    {
        const TCellWriteGuard guard(FOwner);
        for (int i = 0, count = ASource->FieldCount(); i < count; ++i)
            Store(i, ASource->GetFieldByIndex(i));
    }
    Changed();
}

QStringList TkvtDataRecord::GetFieldNames() const
{
    return FOwner ? FOwner->GetAllFieldNames() : QStringList();
}

void TkvtDataRecord::EnsureCapacity(int AFieldCount) { GrowTo(AFieldCount); }

void TkvtDataRecord::EnsureFieldCapacity(int ACount) { GrowTo(ACount); }

qint32 TkvtDataRecord::GetInt(const QString &AName, qint32 ADefault) const
{
    const TFieldValue value = GetField(AName);
    return value.IsNull() ? ADefault : value.AsInteger();
}

qint64 TkvtDataRecord::GetInt64(const QString &AName, qint64 ADefault) const
{
    const TFieldValue value = GetField(AName);
    return value.IsNull() ? ADefault : value.AsInt64();
}

double TkvtDataRecord::GetFloat(const QString &AName, double ADefault) const
{
    const TFieldValue value = GetField(AName);
    return value.IsNull() ? ADefault : value.AsFloat();
}

bool TkvtDataRecord::GetBool(const QString &AName, bool ADefault) const
{
    const TFieldValue value = GetField(AName);
    return value.IsNull() ? ADefault : value.AsBoolean();
}

QString TkvtDataRecord::GetStr(const QString &AName, const QString &ADefault) const
{
    const TFieldValue value = GetField(AName);
    return value.IsNull() ? ADefault : value.AsString();
}

Rtl::TDateTime TkvtDataRecord::GetDateTime(const QString &AName, Rtl::TDateTime ADefault) const
{
    const TFieldValue value = GetField(AName);
    return value.IsNull() ? ADefault : value.AsDateTime();
}

qint32 TkvtDataRecord::SafeGetInt(const TkvtDataRecord *ARec, const QString &AName, qint32 ADefault)
{
    return ARec ? ARec->GetInt(AName, ADefault) : ADefault;
}

qint64 TkvtDataRecord::SafeGetInt64(const TkvtDataRecord *ARec, const QString &AName, qint64 ADefault)
{
    return ARec ? ARec->GetInt64(AName, ADefault) : ADefault;
}

double TkvtDataRecord::SafeGetFloat(const TkvtDataRecord *ARec, const QString &AName, double ADefault)
{
    return ARec ? ARec->GetFloat(AName, ADefault) : ADefault;
}

bool TkvtDataRecord::SafeGetBool(const TkvtDataRecord *ARec, const QString &AName, bool ADefault)
{
    return ARec ? ARec->GetBool(AName, ADefault) : ADefault;
}

QString TkvtDataRecord::SafeGetStr(const TkvtDataRecord *ARec, const QString &AName, const QString &ADefault)
{
    return ARec ? ARec->GetStr(AName, ADefault) : ADefault;
}

Rtl::TDateTime TkvtDataRecord::SafeGetDateTime(const TkvtDataRecord *ARec, const QString &AName,
                                               Rtl::TDateTime ADefault)
{
    return ARec ? ARec->GetDateTime(AName, ADefault) : ADefault;
}

TkvtValueArg TkvtValueArg::Currency(qint64 AScaledValue)
{
    return TkvtValueArg(TKind::vtCurrency, TFieldValue(double(AScaledValue) / double(Rtl::kCurrencyScale)));
}

TFieldValue TkvtValueArg::ToFieldValue(const QString &AFieldName) const
{
    switch (FKind) {
    case TKind::vtPointer:
        if (FIsNullPointer)
            return TFieldValue();
        throw EkvtDataList(Rtl::Format(QStringLiteral("Unsupported pointer value for field \"%s\""), {AFieldName}));
    case TKind::vtObject:
        throw EkvtDataList(Rtl::Format(QStringLiteral("Object values not supported for field \"%s\""), {AFieldName}));
    case TKind::vtClass:
        throw EkvtDataList(Rtl::Format(QStringLiteral("Class values not supported for field \"%s\""), {AFieldName}));
    case TKind::vtPChar:
    case TKind::vtPWideChar:
        throw EkvtDataList(Rtl::Format(QStringLiteral("Unsupported value type (%d) for field \"%s\""),
                                       {int(FKind), AFieldName}));
    default: return FValue;
    }
}

// ---- TkvtFieldWriter ----

TkvtFieldWriter::TkvtFieldWriter(TkvtDataList &ATable, const QString &AName) : FTable(ATable), FName(AName) {}

int TkvtFieldWriter::Column()
{
    if (FColumn < 0 || FGeneration != FTable.SchemaGeneration()) {
        FColumn = FTable.EnsureField(FName);
        FLowerName = FTable.ColumnName(FColumn);
        FGeneration = FTable.SchemaGeneration();
    }
    return FColumn;
}

void TkvtFieldWriter::Write(TkvtDataRecord &ARecord, const TFieldValue &AValue)
{
    if (ARecord.FOwner != &FTable) {
        ARecord.SetField(FName, AValue);
        return;
    }
    if (FTable.FValidateOnModify)
        FTable.CheckValueValidation(&ARecord, FName, AValue);
    const int column = Column();
    ARecord.WriteAt(column, FName, FLowerName, TkvtDataRecord::TNewCell(AValue));
}

void TkvtFieldWriter::WriteText(TkvtDataRecord &ARecord, QStringView AText)
{
    if (ARecord.FOwner != &FTable || FTable.FValidateOnModify) {
        Write(ARecord, TFieldValue(AText.toString()));
        return;
    }
    const int column = Column();
    ARecord.WriteAt(column, FName, FLowerName, TkvtDataRecord::TNewText(AText));
}

std::vector<qint32> TkvtCellAccess::SlotsOf(std::span<const TkvtDataRecord *const> ARecords)
{
    std::vector<qint32> places(ARecords.size());
    for (size_t i = 0; i < ARecords.size(); ++i)
        places[i] = ARecords[i] ? ARecords[i]->FSlot : -1;
    return places;
}

void TkvtCellAccess::SlotsOf(const TkvtDataList &ATable, size_t AFrom, std::span<qint32> AOut)
{
    Q_ASSERT(AFrom + AOut.size() <= ATable.FList.size());
    for (size_t i = 0; i < AOut.size(); ++i)
        AOut[i] = ATable.FList[AFrom + i]->FSlot;
}

void TkvtCellAccess::Read(const TkvtDataList &ATable, int AColumn, std::span<const qint32> ASlots, TRawCell *AOut)
{
    ATable.FCells->GetRaw(AColumn, ASlots, AOut);
}

TkvtCellAccess::TRawCell TkvtCellAccess::Read(const TkvtDataRecord &ARecord, int AColumn)
{
    Q_ASSERT(ARecord.FSlot >= 0);
    return ARecord.FOwner->FCells->GetRaw(AColumn, ARecord.FSlot);
}

bool TkvtCellAccess::TableWritesOnlyCells(const TkvtDataList &ATable)
{
    return !ATable.FValidateOnModify && !ATable.FChangeTracker.Enabled() && !ATable.IndexingInProgress() &&
           !ATable.HasAnyIndex() && !ATable.FEventsSuspended && !ATable.FOnFieldChanging && !ATable.FOnFieldChanged &&
           !ATable.FOnDataChanged && !ATable.FOnRecordChanged && ATable.FObservers.SubscriberCount() == 0;
}

bool TkvtCellAccess::WritesOnlyCells(const TkvtDataRecord &ARecord)
{
    const TkvtDataList *table = ARecord.FOwner;
    return table && ARecord.FSlot >= 0 && ARecord.UpdateCount() == 0 && !(ARecord.FExtras && ARecord.FExtras->OnChange) &&
           TableWritesOnlyCells(*table);
}

bool TkvtCellAccess::AddsOnlyRecords(const TkvtDataList &ATable)
{
    return !ATable.HasDefaults() && !(ATable.FAutoIncKeyField && !ATable.FKeyFieldName.isEmpty()) &&
           !ATable.FValidateOnAdd && !ATable.FOnRecordAdded && !ATable.FOnAfterRecordAdded &&
           TableWritesOnlyCells(ATable);
}

void TkvtCellAccess::Reserve(TkvtDataList &ATable, qint32 ACount)
{
    const size_t count = size_t(std::max(ACount, 0));
    ATable.FList.reserve(ATable.FList.size() + count);
    if (!ATable.FDenseRecNos)
        ATable.FRecNoIndex.reserve(size_t(ATable.FNextRecNo) + count);
    ATable.FCells->ReserveSlots(ACount);
}

void TkvtCellAccess::AddRecords(TkvtDataList &ATable, std::span<qint32> ASlots)
{
    const Threading::TWriteGuard write(ATable.FLock);
    if constexpr (!kPooledRecords) {
        for (qint32 &slot : ASlots)
            slot = ATable.AppendLoadedRecord()->FSlot;
        return;
    }
    // The records' blocks come from the pool together; a block handed to a record is the
    // record's, the rest go back.
    std::vector<void *> blocks(ASlots.size());
    TRecordPool::Instance().Take(blocks);
    size_t used = 0;
    try {
        for (qint32 &slot : ASlots)
            slot = ATable.AppendLoadedRecord(blocks[used++])->FSlot;
    } catch (...) {
        TRecordPool::Instance().Give(std::span(blocks).subspan(used));
        throw;
    }
}

void TkvtCellAccess::StoreLoaded(TkvtDataList &ATable, std::span<const TkvtCellStore::TLoadedColumn> AParts,
                                 bool AParallel)
{
    ATable.FCells->StoreLoadedColumns(AParts, AParallel);
}

void TkvtCellAccess::Store(TkvtDataRecord &ARecord, int AColumn, const TFieldValue &AValue)
{
    Q_ASSERT(AColumn >= 0);
    ARecord.Store(AColumn, AValue);
}

void TkvtCellAccess::StoreText(TkvtDataRecord &ARecord, int AColumn, QStringView AText)
{
    Q_ASSERT(AColumn >= 0);
    ARecord.StoreText(AColumn, AText);
}

int TkvtCellAccess::Column(TkvtFieldWriter &AWriter) { return AWriter.Column(); }

void TkvtCellAccess::Copy(TkvtDataList &ATarget, int AColumn, std::span<const qint32> ATargetSlots,
                          const TkvtDataList &ASource, int ASourceColumn, std::span<const qint32> ASourceSlots)
{
    Q_ASSERT(AColumn >= 0);
    const TCellWriteGuard guard(&ATarget);
    ATarget.FCells->CopyColumn(AColumn, ATargetSlots, *ASource.FCells, ASourceColumn, ASourceSlots);
}
