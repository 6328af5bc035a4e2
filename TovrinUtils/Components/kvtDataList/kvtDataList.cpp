/*
 * Keeps a table in memory: FList owns the records, FFieldNames and two hash maps hold the columns,
 * and cell values live in the store FCells or in the record itself. Add numbers a record, maps it,
 * fills in defaults and key, tracks, indexes and validates it, then raises the events. Delete
 * moves a record to FDeletedRecords, where RestoreDeletedRecord can fetch it back. FLock guards
 * records and columns and is taken again by the thread already writing, as when Clear reaches
 * EnsureField. BeginBatchInsert, AddFast and EndBatchInsert, in this order, put off index work to
 * the end.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Cells_p.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// One list serves the whole process; Mutex guards both LastId and Items.
struct TDestroyListeners {
    std::mutex Mutex;
    int LastId = 0;
    std::vector<std::pair<int, TkvtDataListDestroyListener>> Items;
};

// Tables may be destroyed after static destructors have run, so the list never is.
TDestroyListeners &DestroyListeners()
{
    static auto *listeners = new TDestroyListeners;
    return *listeners;
}

// The listeners are copied under the mutex and called outside it, so a listener may add or remove
// listeners without blocking on itself.
void NotifyDestroyListeners(TkvtDataList *ADataList)
{
    std::vector<TkvtDataListDestroyListener> snapshot;
    {
        TDestroyListeners &listeners = DestroyListeners();
        const std::lock_guard lock(listeners.Mutex);
        for (const auto &item : listeners.Items)
            snapshot.push_back(item.second);
    }
    for (const auto &listener : snapshot)
        listener(ADataList);
}

// Process-wide, so that a stamp never names the schema of two tables.
quint64 NewSchemaGeneration()
{
    // Stamps start at 1. Relaxed order is enough because only the uniqueness of the number matters
    // here; SchemaChanged publishes it with release order.
    static std::atomic<quint64> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

// A handler of this table is running while the guard lives, also when it raises.
class TkvtDataList::TEventDepthGuard {
public:
    // A count and not a flag, so that a handler set off inside another handler leaves the depth
    // above zero until the outermost one has returned.
    explicit TEventDepthGuard(TkvtDataList &ATable) : FTable(ATable) { ++FTable.FEventDepth; }
    ~TEventDepthGuard() { --FTable.FEventDepth; }
    TEventDepthGuard(const TEventDepthGuard &) = delete;
    TEventDepthGuard &operator=(const TEventDepthGuard &) = delete;

private:
    TkvtDataList &FTable;
};

TkvtDataList::TkvtDataList(QObject *AOwner)
    : QObject(AOwner), FCells(std::make_unique<TkvtCellStore>()), FSchemaGeneration(NewSchemaGeneration())
{
    // QObject emits destroyed before it deletes its children, so the flag is already set when the
    // owner's own destruction reaches this table. The destructor then leaves queued calls alone.
    if (AOwner)
        connect(AOwner, &QObject::destroyed, this, [this] { FOwnerGoing = true; });
}

TkvtDataList *TkvtDataList::CreateNamed(QObject *AOwner, const QString &AName)
{
    auto *table = new TkvtDataList(AOwner);
    // The new table is already a child of the owner but has no name yet, so the search cannot find
    // the table itself. A name already taken by a direct child leaves the table unnamed; without
    // an owner there is nothing to clash with.
    if (!AName.isEmpty() && !(AOwner && AOwner->findChild<QObject *>(AName, Qt::FindDirectChildrenOnly)))
        table->setObjectName(AName);
    return table;
}

// The order matters: index events are cut off first, listeners hear of the end while records and
// indexes still exist, and the background run has to finish before anything it may be reading is
// freed.
TkvtDataList::~TkvtDataList()
{
    {
        // From here on a background indexing run sends nothing more and stops before its next
        // request.
        const std::lock_guard guard(FIndexEventsMutex);
        FIsDestroying = true;
        FOnIndexCreated = nullptr;
        FOnIndexProgress = nullptr;
        FOnAllIndexesCreated = nullptr;
    }
    NotifyDestroyListeners(this);
    if (FIndexTask) {
        try {
            FIndexTask->Wait();
        } catch (...) {
            // The run catches its own failures; nothing is left to report here.
        }
        FIndexTask.reset();
    }
    // Calls queued for this table from other threads run while it still exists; not while the
    // owner takes it down with itself: they would meet the owner half gone. They run afterwards,
    // when their guards find both gone.
    if (Threading::IsMainThread() && !FOwnerGoing)
        Threading::ProcessPendingCalls();
    FObservers.Clear();
    FreeAllIndexes();
    // Stays set while the member destructors free the records after this body.
    FDroppingRecords = true;
}

// Ids count up from 1 and are not reused, so 0 can stand for no listener.
int TkvtDataList::AddDestroyListener(TkvtDataListDestroyListener AListener)
{
    TDestroyListeners &listeners = DestroyListeners();
    const std::lock_guard lock(listeners.Mutex);
    const int id = ++listeners.LastId;
    listeners.Items.emplace_back(id, std::move(AListener));
    return id;
}

// An unknown id removes nothing. A notification already under way works on its own copy and may
// still call a listener removed meanwhile.
void TkvtDataList::RemoveDestroyListener(int AListenerId)
{
    TDestroyListeners &listeners = DestroyListeners();
    const std::lock_guard lock(listeners.Mutex);
    std::erase_if(listeners.Items, [AListenerId](const auto &item) { return item.first == AListenerId; });
}

// ---- Schema ----

void TkvtDataList::TColumnMap::Insert(const QString &AName, int AIndex)
{
    // The first index given to a name stays; a second insert of the same name is ignored.
    // EnsureField relies on this when the given spelling is already lower case.
    if (Find(AName) >= 0)
        return;
    // At most half of the slots are filled, so the probing below always meets an empty one. With
    // 16 slots the ninth name gives 9 * 2 = 18 and doubles the table first.
    if (size_t(FCount + 1) * 2 > FSlots.size())
        Grow();
    const quint32 hash = HashOf(AName);
    size_t i = hash & FMask;
    // A negative Index marks a free slot; the mask wraps the search from the last slot to the
    // first.
    while (FSlots[i].Index >= 0)
        i = (i + 1) & FMask;
    FSlots[i] = TSlot{AName, AIndex, hash};
    ++FCount;
}

// Sizes run 16, 32, 64 and so on; they must stay powers of two, as FMask is the size less one.
// Every name is inserted anew because its slot depends on the mask, and FCount restarts since
// Insert counts them again.
void TkvtDataList::TColumnMap::Grow()
{
    std::vector<TSlot> old = std::exchange(FSlots, std::vector<TSlot>(std::max<size_t>(16, FSlots.size() * 2)));
    FMask = FSlots.size() - 1;
    FCount = 0;
    for (TSlot &slot : old)
        if (slot.Index >= 0)
            Insert(slot.Name, slot.Index);
}

void TkvtDataList::TColumnMap::Clear()
{
    FSlots.clear();
    FMask = 0;
    FCount = 0;
}

int TkvtDataList::FindColumnLowered(const QString &AName) const
{
    return GetFieldIndex(Rtl::AnsiLowerCase(AName));
}

int TkvtDataList::GetFieldIndex(const QString &ALowerName) const { return FSchema.Find(ALowerName); }

// Returns the column's index and adds the column if it is new. The common case, a known name, gets
// by with the read lock.
int TkvtDataList::EnsureField(const QString &AName)
{
    {
        const Threading::TReadGuard read(FLock);
        const int index = FindColumn(AName);
        if (index >= 0)
            return index;
    }
    const QString lowerName = Rtl::AnsiLowerCase(AName);
    const Threading::TWriteGuard write(FLock);
    // Another thread may have added the column between the release of the read lock and this
    // point, so the search is repeated under the write lock.
    int index = GetFieldIndex(lowerName);
    if (index >= 0)
        return index;
    // A column's index is its place in FFieldNames, so names are only appended here.
    index = int(FFieldNames.size());
    if (FFieldNames.capacity() <= index)
        FFieldNames.reserve(index + kFieldNamesGrowth);
    FFieldNames.append(lowerName);
    FSchema.Insert(lowerName, index);
    // Both spellings lead to the index: "ID" as the first column stores "id" and "ID" with 0, and
    // a later "Id" finds 0 through its lower-case form.
    FColumnLookup.Insert(lowerName, index);
    FColumnLookup.Insert(AName, index);
    SchemaChanged();
    return index;
}

bool TkvtDataList::HasFieldDef(const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return FindColumn(AFieldName) >= 0;
}

QStringList TkvtDataList::GetAllFieldNames() const
{
    const Threading::TReadGuard read(FLock);
    return FFieldNames;
}

// Callers must hold the write lock or be sure that nobody else uses the table. Resetting
// FSchemaApplied lets ApplyFieldDefs run again.
void TkvtDataList::ForgetColumns()
{
    FSchema.Clear();
    FColumnLookup.Clear();
    FFieldNames.clear();
    FSchemaApplied = false;
    SchemaChanged();
}

// Whoever compares stamps sees that column indexes taken earlier no longer hold. The release store
// makes the changes before it visible to a thread that reads the new stamp with acquire order.
void TkvtDataList::SchemaChanged() { FSchemaGeneration.store(NewSchemaGeneration(), std::memory_order_release); }

void TkvtDataList::CreateSchema()
{
    // The columns must go first: ApplyFieldDefs returns at once while FSchemaApplied is set.
    // Columns without a definition are gone afterwards.
    ForgetColumns();
    ApplyFieldDefs();
}

void TkvtDataList::CopySchemaFrom(TkvtDataList *ASource)
{
    if (!ASource)
        return;
    // The two tables' locks are never held together.
    const QStringList names = ASource->GetAllFieldNames();
    const Threading::TWriteGuard write(FLock);
    // Columns already here keep their places and missing ones are appended, so an index in this
    // table may differ from the source's index for the same name.
    for (const QString &name : names)
        EnsureField(name);
}

// ---- Record numbers ----

void TkvtDataList::MapRecNo(TkvtDataRecord *ARecord)
{
    // Expects the record in FList and FNextRecNo already raised past its number. While numbering
    // is dense, record N sits at FList[N - 1] and needs no entry: the third record has number 3,
    // list size 3 and FNextRecNo 4.
    const qint32 recNo = ARecord->RecNo();
    // A record appended with the next RecNo keeps the list its own map.
    if (FDenseRecNos && recNo == qint32(FList.size()) && recNo == FNextRecNo - 1 && FList.back().get() == ARecord)
        return;
    LeaveDenseRecNos();
    // Numbers this table has handed out index the vector directly; others, such as zero or
    // negative ones, go to the hash.
    if (recNo >= 1 && recNo < FNextRecNo) {
        if (FRecNoIndex.size() <= size_t(recNo))
            FRecNoIndex.resize(size_t(recNo) + 1, nullptr);
        FRecNoIndex[size_t(recNo)] = ARecord;
    } else {
        FRecNoOverflow.insert(recNo, ARecord);
    }
}

// Must run before the record leaves FList, because leaving dense numbering derives each number
// from the record's place in the list.
void TkvtDataList::UnmapRecNo(qint32 ARecNo)
{
    LeaveDenseRecNos();
    if (ARecNo >= 1 && ARecNo < FNextRecNo) {
        if (size_t(ARecNo) < FRecNoIndex.size())
            FRecNoIndex[size_t(ARecNo)] = nullptr;
    } else {
        FRecNoOverflow.remove(ARecNo);
    }
}

TkvtDataRecord *TkvtDataList::LookupRecNo(qint32 ARecNo) const
{
    if (FDenseRecNos)
        return ARecNo >= 1 && size_t(ARecNo) <= FList.size() ? FList[size_t(ARecNo) - 1].get() : nullptr;
    // The vector can be shorter than FNextRecNo, as it grows when a record is mapped; a number
    // past its end has no record.
    if (ARecNo >= 1 && ARecNo < FNextRecNo)
        return size_t(ARecNo) < FRecNoIndex.size() ? FRecNoIndex[size_t(ARecNo)] : nullptr;
    return FRecNoOverflow.value(ARecNo, nullptr);
}

void TkvtDataList::LeaveDenseRecNos()
{
    if (!FDenseRecNos)
        return;
    FDenseRecNos = false;
    // Slot 0 stays empty, so a record number can serve as the index without an offset.
    FRecNoIndex.assign(size_t(FNextRecNo), nullptr);
    for (size_t i = 0; i < FList.size(); ++i)
        FRecNoIndex[i + 1] = FList[i].get();
}

void TkvtDataList::ResetRecNos()
{
    FRecNoIndex = {};
    FRecNoOverflow.clear();
    FDenseRecNos = true;
}

void TkvtDataList::RebuildRecNoIndex()
{
    // Dense again only if no number is missing and the order is untouched: records 1, 2, 3 with
    // FNextRecNo 4 qualify, the order 2, 1, 3 does not.
    bool dense = FNextRecNo == qint32(FList.size()) + 1;
    for (size_t i = 0; dense && i < FList.size(); ++i)
        dense = FList[i]->RecNo() == qint32(i + 1);
    ResetRecNos();
    if (dense)
        return;
    // Cleared before the loop; otherwise MapRecNo would first fill the vector from list places,
    // which are not the record numbers here.
    FDenseRecNos = false;
    FRecNoIndex.assign(size_t(FNextRecNo), nullptr);
    for (const auto &record : FList)
        MapRecNo(record.get());
}

// ---- Records ----

TkvtDataRecord *TkvtDataList::Add()
{
    // The write lock is held to the end, so the handlers below run under it and other threads wait
    // for them.
    const Threading::TWriteGuard write(FLock);
    TkvtDataRecord *record = FList.emplace_back(std::make_unique<TkvtDataRecord>(FNextRecNo, this)).get();
    ++FNextRecNo;
    MapRecNo(record);
    ApplyDefaults(record);
    // A key already supplied by a field default is kept.
    if (FAutoIncKeyField && !FKeyFieldName.isEmpty() && !record->HasField(FKeyFieldName))
        record->SetFieldRaw(FKeyFieldName, TFieldValue(NextKeyValue()));
    // Tracking and indexing come after the defaults and the key, so both see the record with these
    // values.
    if (FChangeTracker.Enabled())
        FChangeTracker.TrackInsert(record);
    AddRecordToIndexes(record);
    // An invalid record stays added and tracked; the error reaches the caller.
    if (FValidateOnAdd)
        CheckValidation(record);
    DoRecordAdded(record);
    DoRecordChanged(record, TChangeType::ctAdd);
    DoAfterRecordAdded(record);
    return record;
}

TkvtDataRecord *TkvtDataList::Add(const QStringList &AFieldNames, std::span<const TkvtValueArg> AValues)
{
    // Checked before the record is made, so a mismatch leaves the table unchanged.
    if (size_t(AFieldNames.size()) != AValues.size())
        throw EkvtDataList(Rtl::Format(QStringLiteral("Field count (%d) does not match value count (%d)"),
                                       {AFieldNames.size(), qsizetype(AValues.size())}));
    // Add runs to its end first, so its validation and its events see the record with defaults and
    // key but without the values loaded below.
    TkvtDataRecord *record = Add();
    for (qsizetype i = 0; i < AFieldNames.size(); ++i)
        record->LoadField(AFieldNames[i], AValues[size_t(i)].ToFieldValue(AFieldNames[i]));
    return record;
}

TkvtDataRecord *TkvtDataList::Add(const QStringList &AFieldNames, std::initializer_list<TkvtValueArg> AValues)
{
    return Add(AFieldNames, std::span<const TkvtValueArg>(AValues.begin(), AValues.size()));
}

TkvtDataRecord *TkvtDataList::Add(const QStringList &AFieldNames, const QList<Rtl::TVariant> &AValues)
{
    if (AFieldNames.size() != AValues.size())
        throw EkvtDataList(Rtl::Format(QStringLiteral("Field count (%d) does not match value count (%d)"),
                                       {AFieldNames.size(), AValues.size()}));
    TkvtDataRecord *record = Add();
    for (qsizetype i = 0; i < AFieldNames.size(); ++i)
        record->LoadField(AFieldNames[i], TFieldValue::FromVariant(AValues[i]));
    return record;
}

// Takes no lock and does no tracking, indexing, validation or events. Inside a batch the lock is
// held by BeginBatchInsert, and EndBatchInsert makes up for the indexes and sends one
// notification.
TkvtDataRecord *TkvtDataList::AddFast()
{
    Q_ASSERT_X(!FBatchInsertActive || FLock.IsWriteHeldByCurrentThread(), "TkvtDataList::AddFast",
               "another thread holds the batch");
    TkvtDataRecord *record = FList.emplace_back(std::make_unique<TkvtDataRecord>(FNextRecNo, this)).get();
    ++FNextRecNo;
    MapRecNo(record);
    ApplyDefaults(record);
    if (FAutoIncKeyField && !FKeyFieldName.isEmpty())
        record->SetFieldRaw(FKeyFieldName, TFieldValue(NextKeyValue()));
    return record;
}

// The write lock stays held after the return, so other threads wait until EndBatchInsert, which
// must be called on this same thread.
void TkvtDataList::BeginBatchInsert()
{
    FLock.BeginWrite();
    FBatchMode = true;
    FBatchInsertActive = true;
}

void TkvtDataList::EndBatchInsert()
{
    // A call without an open batch does nothing and must not release a lock it does not hold.
    if (!FBatchInsertActive)
        return;
    Q_ASSERT(FLock.IsWriteHeldByCurrentThread());
    {
        // The batch is over once this block is left, also when a rebuild raises.
        struct TBatchEnd {
            TkvtDataList &Table;
            ~TBatchEnd()
            {
                // The flags are cleared while the lock is still held, so the next thread to get it
                // finds no batch open.
                Table.FBatchMode = false;
                Table.FBatchInsertActive = false;
                Table.FLock.EndWrite();
            }
        } end{*this};
        RebuildAllIndexesAfterBatch();
        RebuildRecNoIndex();
    }
    // Sent after the lock is released, and not sent if a rebuild raised.
    NotifyDataChanged();
}

void TkvtDataList::Delete(qint32 ARecNo) { DeleteRecord_Internal(ARecNo, true); }

// An unknown number is ignored without an error. ATrack is false for a removal that must not show
// up in the change tracker.
void TkvtDataList::DeleteRecord_Internal(qint32 ARecNo, bool ATrack)
{
    const Threading::TWriteGuard write(FLock);
    TkvtDataRecord *record = LookupRecNo(ARecNo);
    if (!record)
        return;
    // The handler runs while the record is still listed, mapped and indexed, so it can read the
    // record and look it up.
    DoRecordDeleting(record);
    RemoveRecordFromIndexes(record);
    if (ATrack && FChangeTracker.Enabled())
        FChangeTracker.TrackDelete(record);
    UnmapRecNo(ARecNo);
    const auto it = std::find_if(FList.begin(), FList.end(), [record](const auto &r) { return r.get() == record; });
    // A deleting handler that deleted the record itself has moved it already.
    if (it == FList.end())
        return;
    // The record changes its owner but is not freed, so pointers to it stay valid, including the
    // one passed to DoRecordChanged below.
    FDeletedRecords.push_back(std::move(*it));
    FList.erase(it);
    DoRecordChanged(record, TChangeType::ctDelete);
}

void TkvtDataList::RestoreDeletedRecord(TkvtDataRecord *ARecord)
{
    const Threading::TWriteGuard write(FLock);
    const auto it = std::find_if(FDeletedRecords.begin(), FDeletedRecords.end(),
                                 [ARecord](const auto &r) { return r.get() == ARecord; });
    if (it == FDeletedRecords.end())
        return;
    // The record returns at the end of the list, not at its former place, but under its old
    // number. A pointer that is not among the deleted records changes nothing.
    FList.push_back(std::move(*it));
    FDeletedRecords.erase(it);
    MapRecNo(ARecord);
    AddRecordToIndexes(ARecord);
}

void TkvtDataList::Clear()
{
    {
        const Threading::TWriteGuard write(FLock);
        // The handler still sees all records, and runs under the write lock.
        DoBeforeClear();
        DropAllRecords();
        FList.shrink_to_fit();
        ResetRecNos();
        FreeAllIndexes();
        FChangeTracker.Reset();
        // Numbering starts over, so the next record gets number 1 again; the key value 0 makes
        // NextKeyValue search afresh.
        FNextRecNo = 1;
        FLastKeyFieldValue = 0;
        ForgetColumns();
        // Without definitions FSchemaApplied stays false, so definitions added later can still be
        // applied.
        if (!FFieldDefs.IsEmpty())
            ApplyFieldDefs();
    }
    // Both notifications come after the lock is released, when the table is already empty.
    DoAfterClear();
    NotifyDataChanged();
}

void TkvtDataList::DropAllRecords()
{
    // The flag is up just while the records are being destroyed; the cell store is then emptied as
    // a whole. Deleted records go too, so pointers to them end here.
    FDroppingRecords = true;
    FList.clear();
    FDeletedRecords.clear();
    FDroppingRecords = false;
    FCells->Clear();
}

// The lock covers the search only; the record returned remains owned by the table.
TkvtDataRecord *TkvtDataList::FindByRecNo(qint32 ARecNo) const
{
    const Threading::TReadGuard read(FLock);
    return LookupRecNo(ARecNo);
}

TkvtDataRecord *TkvtDataList::FindDeletedByRecNo(qint32 ARecNo) const
{
    const Threading::TReadGuard read(FLock);
    return FindDeletedByRecNo_Internal(ARecNo);
}

// Takes no lock: the caller must hold one. The search runs through the deleted records one by one.
TkvtDataRecord *TkvtDataList::FindDeletedByRecNo_Internal(qint32 ARecNo) const
{
    const auto it = std::find_if(FDeletedRecords.begin(), FDeletedRecords.end(),
                                 [ARecNo](const auto &r) { return r->RecNo() == ARecNo; });
    return it == FDeletedRecords.end() ? nullptr : it->get();
}

// An index outside 0 to Count() - 1 raises, whereas GetFieldValue answers Null for the same index.
TkvtDataRecord *TkvtDataList::GetItem(int AIndex) const
{
    const Threading::TReadGuard read(FLock);
    if (AIndex < 0 || size_t(AIndex) >= FList.size())
        throw Rtl::EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return FList[size_t(AIndex)].get();
}

int TkvtDataList::Count() const
{
    const Threading::TReadGuard read(FLock);
    return int(FList.size());
}

// A copy of the pointers in list order, so the caller can add or delete records while going
// through it.
std::vector<TkvtDataRecord *> TkvtDataList::GetAll() const
{
    const Threading::TReadGuard read(FLock);
    std::vector<TkvtDataRecord *> result;
    result.reserve(FList.size());
    for (const auto &record : FList)
        result.push_back(record.get());
    return result;
}

Rtl::TVariant TkvtDataList::GetFieldValue(int ARecordIndex, const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    if (ARecordIndex < 0 || size_t(ARecordIndex) >= FList.size())
        return Rtl::TVariant::Null();
    return FList[size_t(ARecordIndex)]->GetField(AFieldName).AsVariant();
}

// ---- Key values ----

qint64 TkvtDataList::NextKeyValue()
{
    // 0 means that the highest key is not known yet, and the records are searched once: keys 3 and
    // 7 make the next one 8. After that the counter just goes up.
    if (FLastKeyFieldValue == 0)
        RecalcLastKeyValue();
    return ++FLastKeyFieldValue;
}

void TkvtDataList::RecalcLastKeyValue()
{
    FLastKeyFieldValue = 0;
    if (FKeyFieldName.isEmpty())
        return;
    for (const auto &record : FList) {
        const TFieldValue key = record->GetField(FKeyFieldName);
        // The maximum starts at 0, so negative keys do not count and a table without positive keys
        // begins at 1.
        if (!key.IsNull())
            FLastKeyFieldValue = std::max(FLastKeyFieldValue, key.AsInt64());
    }
}

// ---- Events ----

void TkvtDataList::SuspendEvents()
{
    // A flag, not a count: one ResumeEvents ends any number of suspensions. Suspending again also
    // forgets a notification still pending.
    FEventsSuspended = true;
    FPendingNotify = false;
}

void TkvtDataList::ResumeEvents()
{
    // Lowered before notifying, or NotifyDataChanged would merely mark the notification as pending
    // again. That single call stands for everything held back; the individual record and field
    // events are not replayed.
    FEventsSuspended = false;
    if (FPendingNotify) {
        FPendingNotify = false;
        NotifyDataChanged();
    }
}

void TkvtDataList::NotifyDataChanged()
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    FObservers.NotifyAll();
    if (FOnDataChanged)
        FOnDataChanged(this);
}

void TkvtDataList::DoRecordAdded(TkvtDataRecord *ARec)
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    if (FOnRecordAdded) {
        // While the handler runs, the raised depth keeps fields it sets from raising field events,
        // and DoRecordChanged then reaches only the observers.
        const TEventDepthGuard depth(*this);
        FOnRecordAdded(this, ARec);
    }
}

void TkvtDataList::DoRecordDeleting(TkvtDataRecord *ARec)
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    if (FOnRecordDeleting) {
        const TEventDepthGuard depth(*this);
        FOnRecordDeleting(this, ARec);
    }
}

void TkvtDataList::DoAfterRecordAdded(TkvtDataRecord *ARec)
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    if (FOnAfterRecordAdded) {
        const TEventDepthGuard depth(*this);
        FOnAfterRecordAdded(this, ARec);
    }
}

void TkvtDataList::DoBeforeClear()
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    if (FOnBeforeClear) {
        const TEventDepthGuard depth(*this);
        FOnBeforeClear(this);
    }
}

void TkvtDataList::DoAfterClear()
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    if (FOnAfterClear) {
        const TEventDepthGuard depth(*this);
        FOnAfterClear(this);
    }
}

bool TkvtDataList::DoFieldChanging(TkvtDataRecord *ARec, const QString &AFieldName, const Rtl::TVariant &AOldValue,
                                   const Rtl::TVariant &ANewValue)
{
    // With events suspended no handler is asked, so the change is allowed.
    if (FEventsSuspended) {
        FPendingNotify = true;
        return true;
    }
    bool allow = true;
    // Changes made from within a handler are not put to the handler again, which prevents endless
    // recursion; they are allowed as well.
    if (FOnFieldChanging && FEventDepth == 0) {
        const TEventDepthGuard depth(*this);
        FOnFieldChanging(this, ARec, AFieldName, AOldValue, ANewValue, allow);
    }
    return allow;
}

void TkvtDataList::DoFieldChanged(TkvtDataRecord *ARec, const QString &AFieldName, const Rtl::TVariant &AOldValue,
                                  const Rtl::TVariant &ANewValue)
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    if (FOnFieldChanged && FEventDepth == 0) {
        const TEventDepthGuard depth(*this);
        FOnFieldChanged(this, ARec, AFieldName, AOldValue, ANewValue);
    }
}

void TkvtDataList::DoRecordChanged(TkvtDataRecord *ARec, TChangeType AChangeType)
{
    if (FEventsSuspended) {
        FPendingNotify = true;
        return;
    }
    // A change made inside a handler still reaches the observers, so that they do not go stale,
    // but neither FOnDataChanged nor FOnRecordChanged is called.
    if (FEventDepth > 0) {
        FObservers.NotifyAll();
        return;
    }
    const TEventDepthGuard depth(*this);
    FObservers.NotifyAll();
    if (FOnDataChanged)
        FOnDataChanged(this);
    if (FOnRecordChanged)
        FOnRecordChanged(this, ARec, AChangeType);
}

// ---- Blob columns ----

void TkvtDataList::AddBlobFieldName(const QString &AFieldName)
{
    // Names are kept in lower case, which makes adding, removing and asking independent of the
    // spelling.
    FBlobFieldNames.insert(Rtl::AnsiLowerCase(AFieldName));
}

void TkvtDataList::RemoveBlobFieldName(const QString &AFieldName)
{
    FBlobFieldNames.remove(Rtl::AnsiLowerCase(AFieldName));
}

bool TkvtDataList::IsBlobField(const QString &AFieldName) const
{
    return FBlobFieldNames.contains(Rtl::AnsiLowerCase(AFieldName));
}

// ---- Virtual fields ----

TkvtVirtualField *TkvtDataList::AddVirtualField(const QString &AFieldName, const QString &ASourceField,
                                                TkvtDataList *ALookupDataList, const QString &ALookupKeyField,
                                                const QString &ALookupResultField)
{
    TkvtVirtualField *field = FVirtualFields.Add(AFieldName, ASourceField, ALookupKeyField, ALookupResultField);
    // Without a lookup table the field gets no shared cache and no change handler.
    if (!ALookupDataList)
        return field;
    // Fields that look up the same table by the same key share one cache: a name and a city both
    // found by "id" need one cache with two result fields.
    TkvtSharedLookupCache *cache = FVirtualFields.FindSharedCache(ALookupKeyField, ALookupDataList);
    if (!cache) {
        auto made = std::make_unique<TkvtSharedLookupCache>(ALookupKeyField, ALookupDataList);
        // The provider holds a bare pointer to the lookup table and reads it through Count and
        // GetFieldValue, which each take that table's lock for themselves.
        made->SetProvider([ALookupDataList] { return qint32(ALookupDataList->Count()); },
                          [ALookupDataList](qint32 AIndex, const QString &AName) {
                              return ALookupDataList->GetFieldValue(AIndex, AName);
                          },
                          &ALookupDataList->Observers());
        cache = FVirtualFields.AddSharedCache(std::move(made));
    }
    // The index tells this field which of the cache's result fields is its own.
    field->SetSharedResultIndex(cache->AddResultField(ALookupResultField));
    field->SetSharedCache(cache);
    field->SetOnLookupChanged([this](TkvtVirtualField *ASender) { HandleVirtualFieldChanged(ASender); });
    return field;
}

TkvtVirtualField *TkvtDataList::AddComputedField(const QString &AFieldName, TkvtComputeFieldFunc AComputeFunc)
{
    return FVirtualFields.AddComputed(AFieldName, std::move(AComputeFunc));
}

// Only observers are told, as no stored cell of this table has changed; FOnDataChanged is not
// raised.
void TkvtDataList::HandleVirtualFieldChanged(TkvtVirtualField *) { FObservers.NotifyAll(); }

Rtl::TVariant TkvtDataList::GetValue(int ARecordIndex, const QString &AFieldName) const
{
    return GetFieldValue(ARecordIndex, AFieldName);
}

Rtl::TVariant TkvtDataList::GetValue(const QString &AFieldName) const
{
    // A current index outside the list gives Null, as GetFieldValue checks the range.
    return GetFieldValue(FCurrentRecordIndex, AFieldName);
}

// ---- Changes ----

bool TkvtDataList::HasChanges() const
{
    const Threading::TReadGuard read(FLock);
    return FChangeTracker.HasChanges();
}

TRecordStatus TkvtDataList::GetRecordStatus(qint32 AID) const
{
    const Threading::TReadGuard read(FLock);
    return FChangeTracker.GetStatus(AID);
}

bool TkvtDataList::UndoLastChange()
{
    const Threading::TWriteGuard write(FLock);
    return FChangeTracker.UndoLast();
}

bool TkvtDataList::UndoRecordChanges(qint32 AID)
{
    bool reverted = false;
    {
        const Threading::TWriteGuard write(FLock);
        reverted = FChangeTracker.UndoRecord(AID);
    }
    // Handlers run after the write lock is released, and only if something was reverted.
    if (reverted)
        NotifyDataChanged();
    return reverted;
}

int TkvtDataList::UndoAllChanges()
{
    int reverted = 0;
    {
        const Threading::TWriteGuard write(FLock);
        reverted = FChangeTracker.UndoAll();
    }
    if (reverted > 0)
        NotifyDataChanged();
    return reverted;
}

void TkvtDataList::AcceptAllChanges()
{
    {
        const Threading::TWriteGuard write(FLock);
        FChangeTracker.AcceptChanges();
    }
    NotifyDataChanged();
}

void TkvtDataList::AcceptRecordChanges(qint32 AID)
{
    const Threading::TWriteGuard write(FLock);
    FChangeTracker.AcceptRecord(AID);
}

std::vector<TkvtDataRecord *> TkvtDataList::RecordsWithStatus(TRecordStatus AStatus) const
{
    const Threading::TReadGuard read(FLock);
    std::vector<TkvtDataRecord *> result;
    for (const qint32 recNo : FChangeTracker.GetRecordsByStatus(AStatus))
        if (TkvtDataRecord *record = LookupRecNo(recNo))
            result.push_back(record);
    return result;
}

std::vector<TkvtDataRecord *> TkvtDataList::GetInsertedRecords() const
{
    return RecordsWithStatus(TRecordStatus::rsInserted);
}

std::vector<TkvtDataRecord *> TkvtDataList::GetModifiedRecords() const
{
    return RecordsWithStatus(TRecordStatus::rsModified);
}

QList<qint32> TkvtDataList::GetDeletedRecNos() const
{
    const Threading::TReadGuard read(FLock);
    return FChangeTracker.GetRecordsByStatus(TRecordStatus::rsDeleted);
}

// ---- Field definitions ----

void TkvtDataList::ApplyFieldDefs()
{
    // Runs once until ForgetColumns resets the flag. On a table without columns, the definitions'
    // order becomes the column order.
    if (FSchemaApplied)
        return;
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const QString &name = FFieldDefs.Items(i).FieldName();
        if (!name.isEmpty())
            EnsureField(name);
    }
    FSchemaApplied = true;
}

void TkvtDataList::Loaded()
{
    if (!FFieldDefs.IsEmpty())
        ApplyFieldDefs();
}

namespace {

bool GivesDefault(const TkvtFieldDef &ADef)
{
    // A definition without a name has no column to put a default in.
    return !ADef.FieldName().isEmpty() && (ADef.HasDefault() || ADef.DynamicDefault() != TDynamicDefault::ddNone);
}

} // namespace

bool TkvtDataList::HasDefaults() const
{
    for (int i = 0; i < FFieldDefs.Count(); ++i)
        if (GivesDefault(FFieldDefs.Items(i)))
            return true;
    return false;
}

void TkvtDataList::ApplyDefaults(TkvtDataRecord *ARecord)
{
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TkvtFieldDef &def = FFieldDefs.Items(i);
        if (!GivesDefault(def))
            continue;
        const TFieldValue value = def.GetDefaultValue();
        // A null default writes nothing, so Add can still fill in an automatic key for that
        // column.
        if (!value.IsNull())
            ARecord->LoadField(def.FieldName(), value);
    }
}

TValidationResult TkvtDataList::ValidateValue(const QString &AFieldName, const TFieldValue &AValue) const
{
    // A field without a definition has no rules, so any value passes.
    const TkvtFieldDef *def = FFieldDefs.FindField(AFieldName);
    return def ? def->Validate(AValue) : TValidationResult::Success();
}

namespace {

// A record's value as validation sees it: a missing or null cell is null.
TFieldValue ValueToValidate(const TkvtDataRecord *ARecord, const QString &AFieldName)
{
    return ARecord->HasField(AFieldName) ? ARecord->GetField(AFieldName) : TFieldValue();
}

} // namespace

TValidationResult TkvtDataList::ValidateField(const TkvtDataRecord *ARecord, const QString &AFieldName) const
{
    const TkvtFieldDef *def = FFieldDefs.FindField(AFieldName);
    return def ? def->Validate(ValueToValidate(ARecord, AFieldName)) : TValidationResult::Success();
}

TValidationResult TkvtDataList::ValidateRecord(const TkvtDataRecord *ARecord) const
{
    QList<TValidationError> errors;
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TkvtFieldDef &def = FFieldDefs.Items(i);
        // Errors of all definitions are gathered instead of stopping at the first, so the caller
        // can report them together.
        if (!def.FieldName().isEmpty())
            errors.append(def.Validate(ValueToValidate(ARecord, def.FieldName())).Errors);
    }
    return errors.isEmpty() ? TValidationResult::Success() : TValidationResult::Failure(errors);
}

void TkvtDataList::CheckValidation(TkvtDataRecord *ARecord) const
{
    const TValidationResult result = ValidateRecord(ARecord);
    // The exception names the field of the first error but carries the messages of all. The list
    // cannot be empty here, since ValidateRecord fails only with errors.
    if (!result.IsValid)
        throw EkvtValidationError(result.Errors.first().FieldName, ARecord, result.GetErrorMessages());
}

void TkvtDataList::CheckValueValidation(TkvtDataRecord *ARecord, const QString &AFieldName,
                                        const TFieldValue &AValue) const
{
    // Tests the value as passed in, so it can be refused before it is written to the record.
    const TValidationResult result = ValidateValue(AFieldName, AValue);
    if (!result.IsValid)
        throw EkvtValidationError(AFieldName, ARecord, result.GetErrorMessages());
}

namespace {

// What GetFieldInfos reports as the length of a column that does not start with a text.
constexpr qint32 kNonTextMaxLength = 255;
// Larger tables have their columns surveyed this many records at a time on the pool's workers.
constexpr size_t kSurveyRecords = 4096;

} // namespace

// The first record's cell gives a column its type and, for a text, its starting length; any other
// type met widens it: integers and floats to a float, other mixes to a text. A column whose first
// cell is null stays null. Every text met counts for the length.
QList<TFieldInfo> TkvtDataList::GetFieldInfos() const
{
    using enum TThSafeFieldType;
    const Threading::TReadGuard read(FLock);
    if (FList.empty())
        return {};
    // The store is read column by column at the records' places; a record without a slot keeps
    // its own cells.
    std::vector<qint32> places;
    places.reserve(FList.size());
    std::vector<const TkvtDataRecord *> loose;
    for (const auto &record : FList) {
        places.push_back(record->FSlot);
        // A negative slot means that the record keeps its own cells; these records are surveyed
        // one by one further down.
        if (record->FSlot < 0)
            loose.push_back(record.get());
    }
    // Gives the type of one cell and, for a text, its length, wherever the record keeps it. A
    // record shorter than the column index counts as null there.
    const auto cellOf = [this](const TkvtDataRecord &ARecord, int AColumn, qsizetype &ALength) {
        ALength = 0;
        if (ARecord.FSlot >= 0)
            return AColumn < FCells->Length(ARecord.FSlot) ? FCells->TypeAt(AColumn, ARecord.FSlot, ALength) : tftNull;
        if (AColumn >= ARecord.FieldCount())
            return tftNull;
        const TFieldValue value = ARecord.GetFieldByIndex(AColumn);
        ALength = value.FieldType() == tftString ? value.StringValue().size() : 0;
        return value.FieldType();
    };
    // A bit mask with one bit per field type, used below to tell whether a column holds nothing
    // but numbers.
    const quint32 numbers = (1u << quint32(tftInteger)) | (1u << quint32(tftFloat));
    const int columns = FieldCount();
    // The store only read, under the read lock held here.
    std::vector<TkvtCellStore::TSurvey> surveys(size_t(std::max(columns, 0)));
    // Rounded up: 10000 records give 14095 / 4096 = 3 ranges, the last one with 1808 records.
    const size_t ranges = (places.size() + kSurveyRecords - 1) / kSurveyRecords;
    if (ranges > 1 && columns > 0) {
        std::vector<TkvtCellStore::TSurvey> parts(surveys.size() * ranges);
        // The parts lie column after column. With 3 ranges, index 7 is column 2, range 1, thus the
        // records from place 4096 on. Each call writes its own element, so the workers need no
        // lock among themselves.
        Threading::ParallelFor(0, qint64(parts.size()) - 1, [&](qint64 AIndex) {
            const size_t from = size_t(AIndex) % ranges * kSurveyRecords;
            parts[size_t(AIndex)] = FCells->Survey(int(size_t(AIndex) / ranges),
                                                   std::span(places).subspan(from, std::min(kSurveyRecords, places.size() - from)));
        });
        // Ranges of a column are joined by uniting the type bits and keeping the longest text, so
        // the order in which they finished does not matter.
        for (size_t i = 0; i < parts.size(); ++i) {
            TkvtCellStore::TSurvey &survey = surveys[i / ranges];
            survey.Types |= parts[i].Types;
            survey.LongestText = std::max(survey.LongestText, parts[i].LongestText);
        }
    } else {
        for (int c = 0; c < columns; ++c)
            surveys[size_t(c)] = FCells->Survey(c, places);
    }
    QList<TFieldInfo> infos(columns);
    for (int c = 0; c < columns; ++c) {
        qsizetype length = 0;
        const TThSafeFieldType first = cellOf(*FList.front(), c, length);
        TFieldInfo &info = infos[c];
        info = TFieldInfo::Create(ColumnName(c), first, first == tftString ? qint32(length) : kNonTextMaxLength);
        TkvtCellStore::TSurvey survey = surveys[size_t(c)];
        for (const TkvtDataRecord *record : loose) {
            const TThSafeFieldType type = cellOf(*record, c, length);
            // Nulls must stay out of the mask, or an integer column with one empty cell would be
            // reported as text.
            if (type != tftNull)
                survey.Types |= 1u << quint32(type);
            if (type == tftString)
                survey.LongestText = std::max(survey.LongestText, length);
        }
        const quint32 types = survey.Types | (1u << quint32(first));
        // Integer first and a float later leaves only number bits and gives a float; integer first
        // and a text later gives a text.
        if (first != tftNull && types != (1u << quint32(first)))
            info.FieldType = (types & ~numbers) == 0 ? tftFloat : tftString;
        // A column starting with a text of 3 characters and holding one of 10 reports 10. One that
        // starts with a number and meets a text of 12 keeps 255, the larger value.
        if (survey.Types & (1u << quint32(tftString)))
            info.MaxLength = std::max(info.MaxLength, qint32(survey.LongestText));
    }
    return infos;
}
