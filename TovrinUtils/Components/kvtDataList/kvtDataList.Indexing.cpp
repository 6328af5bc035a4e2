// TkvtDataList's indexes: hash, full-text and B-tree indexes, the lookups and ranges they answer,
// their upkeep on every change and their building in the background.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.TextFold_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.Stopwatch.h"

#include <QSet>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// Builds, queries and maintains indexes that map a column's values to record numbers. Lookups take
// the table's read lock, ask an index for RecNos and turn these into records through LiveRecords;
// creating, dropping and rebuilding take the write lock. Index maps are keyed by the lower-cased
// field name. A background run copies a column under the read lock, builds without a lock, then
// takes the write lock to replay the changes logged meanwhile and register the result. That replay
// works because each upkeep method logs its RecNo while a run is in progress, and a raised reset
// count tells the build to start over from the live list.
const QString kHashKind = QStringLiteral("Hash");
const QString kBTreeKind = QStringLiteral("BTree");
const QString kFTSKind = QStringLiteral("FTS");

// Full-text indexes the table creates cut words into n-grams of this size.
constexpr int kFTSNGramSize = 3;
// A background build pauses this long after every this many records.
constexpr int kBuildYieldEvery = 100'000;
// PauseEvery sleeps this long at each multiple of kBuildYieldEvery, so a build over 250,000
// records pauses twice, at positions 100,000 and 200,000.
constexpr auto kBuildYield = std::chrono::milliseconds(1);

// Index maps are keyed by this form of the name, so every insertion, erasure and count has to go
// through it; a key stored in another spelling would not be found by Find, which lowers the name
// it is given.
QString Lower(const QString &AName) { return Rtl::AnsiLowerCase(AName); }

// Puts the field name in place of %s, in the caller's spelling and not the lower-cased key.
// RunIndexing catches Rtl::Exception for a single request, so a failure raised here during a
// background build becomes that request's error text and the run goes on.
[[noreturn]] void Fail(const char *AFormat, const QString &AFieldName)
{
    throw Rtl::Exception(Rtl::Format(QString::fromLatin1(AFormat), {AFieldName}));
}

// Differs from Fail in the exception type alone. Creating and dropping a B-tree raise
// EkvtDataList, while queries on a missing tree go through RequireValueTree and raise a plain
// Rtl::Exception.
[[noreturn]] void FailTable(const char *AFormat, const QString &AFieldName)
{
    throw EkvtDataList(Rtl::Format(QString::fromLatin1(AFormat), {AFieldName}));
}

// The one key form of the text trees. Insertion and removal must both use it, or a removal would
// look for a key that was stored in another form and leave the RecNo behind.
QString TextKey(const TFieldValue &AValue) { return Rtl::AnsiLowerCase(AValue.AsString()); }

void PauseEvery(qsizetype APosition)
{
    // Position 0 is excluded because 0 % 100,000 is 0 too, which would make even the smallest
    // build sleep before its first record.
    if (APosition > 0 && APosition % kBuildYieldEvery == 0)
        std::this_thread::sleep_for(kBuildYield);
}

// The index of a field name in any spelling, without building a lower-cased copy.
template <typename TMap>
auto *Find(const TMap &AMap, const QString &AFieldName)
{
    kvtTextFold::TFoldBuffer buffer;
    QString slow;
    const auto it = AMap.find(kvtTextFold::RawString(kvtTextFold::Lowered(AFieldName, buffer, slow)));
    // Null means that no index has this name. The map keeps ownership, so the pointer is good
    // until the entry is erased or replaced, and callers have to hold the table's lock while they
    // use it.
    return it == AMap.end() ? nullptr : it->second.get();
}

// Every record's cell of the column into the hash index, a block of records at a time.
template <typename TList>
void AddColumn(TkvtHashIndex &AIndex, const TList &AList, int AColumn)
{
    // The vectors are reused from block to block, so memory stays at 256 cells however long the
    // list is. With 600 records the blocks cover positions 0 to 255, 256 to 511 and 512 to 599.
    constexpr size_t kBlock = 256;
    std::vector<qint32> recNos;
    std::vector<TFieldValue> values;
    recNos.reserve(kBlock);
    values.reserve(kBlock);
    for (size_t from = 0; from < AList.size(); from += kBlock) {
        recNos.clear();
        values.clear();
        for (size_t i = from, end = std::min(AList.size(), from + kBlock); i < end; ++i) {
            recNos.push_back(AList[i]->RecNo());
            values.push_back(AList[i]->Cell(AColumn));
        }
        AIndex.AddValuesFast(recNos, values);
    }
}

} // namespace

TkvtFTSFieldDesc TkvtFTSFieldDesc::Make(const QString &AField, qint32 AMinLen, const QString &AExtra)
{
    return TkvtFTSFieldDesc{AField, AMinLen, AExtra};
}

// ---- Building from the live list ----

namespace {

// A tree over the stored cells of the live records: a text tree when the first non-null cell is
// text, else a value tree. Exactly one of the two is set; a failed insertion frees it and passes on.
struct TBuiltTree {
    // Set for numbers, dates and other non-text kinds, and also for a column with no non-null
    // cell, since FirstNonNullIsText then answers false.
    std::unique_ptr<TkvtBTreeIndex> Values;
    std::unique_ptr<TkvtStringBTreeIndex> Texts;
};

// AValue(i) is the stored cell of the i-th record, ARecNo(i) its RecNo; AIsText the kind decision.
template <typename FValue, typename FRecNo>
TBuiltTree BuildTree(const QString &AFieldName, qsizetype ACount, FValue AValue, FRecNo ARecNo, bool AIsText,
                     bool APause)
{
    // The tree is local until it is complete, so an exception from an insertion destroys the
    // partial tree and nothing of it reaches the table.
    TBuiltTree tree;
    if (AIsText) {
        tree.Texts = std::make_unique<TkvtStringBTreeIndex>(AFieldName, kBTreeMinDegree);
        for (qsizetype i = 0; i < ACount; ++i) {
            if (APause)
                PauseEvery(i);
            // AValue may return the cell by value, as the lambda over the live list does, or by
            // reference, as the one over a copy does. Binding to a const reference serves both: a
            // temporary lives until the end of this iteration, and a reference costs no copy.
            const TFieldValue &value = AValue(i);
            if (!value.IsNull())
                tree.Texts->Insert(TextKey(value), ARecNo(i));
        }
    } else {
        tree.Values = std::make_unique<TkvtBTreeIndex>(AFieldName, kBTreeMinDegree);
        for (qsizetype i = 0; i < ACount; ++i) {
            if (APause)
                PauseEvery(i);
            const TFieldValue &value = AValue(i);
            // Null cells are left out of both kinds of tree, so records without a value are absent
            // from ranges, minimum and maximum, and sorted results. Upkeep follows the same rule
            // and skips nulls on insertion and removal.
            if (!value.IsNull())
                tree.Values->Insert(value.AsVariant(), ARecNo(i));
        }
    }
    return tree;
}

// One cell decides for the whole column: null, null, 5, "a" gives false, because the scan ends at
// the 5. A column of nulls or an empty list gives false as well.
template <typename FValue>
bool FirstNonNullIsText(qsizetype ACount, FValue AValue)
{
    for (qsizetype i = 0; i < ACount; ++i) {
        const TFieldValue &value = AValue(i);
        if (!value.IsNull())
            return value.FieldType() == TThSafeFieldType::tftString;
    }
    return false;
}

} // namespace

// ---- Hash indexes ----

void TkvtDataList::CreateIndex(const QString &AFieldName, bool ACaseSensitive, int AExpectedCount)
{
    const QString lower = Lower(AFieldName);
    const Threading::TWriteGuard write(FLock);
    // The check runs under the same write lock as the insertion below, so two threads cannot both
    // find the name free.
    if (FIndexes.count(lower))
        Fail("Index on field \"%s\" already exists", AFieldName);
    // A count of 0 or less means that the size is taken from the list; the background run passes 0
    // for this reason.
    auto index = std::make_unique<TkvtHashIndex>(AFieldName, ACaseSensitive,
                                                 AExpectedCount > 0 ? AExpectedCount : int(FList.size()));
    const int column = GetFieldIndex(lower);
    AddColumn(*index, FList, column);
    // The index is registered after it has been filled, so an exception while reading the column
    // leaves the table as it was, without a half-filled index that lookups would trust.
    FIndexes.emplace(lower, std::move(index));
}

void TkvtDataList::DropIndex(const QString &AFieldName)
{
    const Threading::TWriteGuard write(FLock);
    if (FIndexes.erase(Lower(AFieldName)) == 0)
        Fail("Index on field \"%s\" does not exist", AFieldName);
}

void TkvtDataList::DropAllIndexes()
{
    const Threading::TWriteGuard write(FLock);
    FIndexes.clear();
}

bool TkvtDataList::HasIndex(const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return FIndexes.count(Lower(AFieldName)) > 0;
}

// Returns the lower-cased map keys of the hash indexes, not the spelling given to CreateIndex.
// Full-text and B-tree indexes are not listed.
QStringList TkvtDataList::GetIndexedFields() const
{
    const Threading::TReadGuard read(FLock);
    QStringList names;
    for (const auto &entry : FIndexes)
        names.append(entry.first);
    return names;
}

void TkvtDataList::RebuildIndex(const QString &AFieldName)
{
    const Threading::TWriteGuard write(FLock);
    TkvtHashIndex *index = Find(FIndexes, AFieldName);
    if (!index)
        Fail("Index on field \"%s\" does not exist", AFieldName);
    // Clearing first is required: without it, keys of values that records no longer hold would
    // stay in the index. The index object itself survives, so pointers from GetHashIndex remain
    // usable.
    index->Clear();
    for (const auto &record : FList)
        index->AddRecord(record.get());
}

void TkvtDataList::RebuildAllIndexes()
{
    const Threading::TWriteGuard write(FLock);
    for (const auto &entry : FIndexes) {
        entry.second->Clear();
        for (const auto &record : FList)
            entry.second->AddRecord(record.get());
    }
}

// A background run may register indexes at any moment, so even these two read under the lock.
TkvtHashIndex *TkvtDataList::GetHashIndex(const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return Find(FIndexes, AFieldName);
}

// Gives positions in the list, not RecNos, in the order in which the key lists its RecNos. Without
// a hash index the result is empty; there is no fallback to a scan as in FindAllByFieldFast.
// Positions hold only until the list is next sorted or changed.
QList<int> TkvtDataList::FindIndicesByField(const QString &AFieldName, const TFieldValue &AValue) const
{
    const Threading::TReadGuard read(FLock);
    const TkvtHashIndex *index = Find(FIndexes, AFieldName);
    if (!index)
        return {};
    QList<int> positions;
    for (const TkvtDataRecord *record : LiveRecords(index->Find(AValue)))
        positions.append(ListPosition(record));
    return positions;
}

// Finds a record's place through a RecNo-to-position map that is rebuilt when it proves stale. One
// rebuild costs a pass over the list, and later calls are constant-time until the list moves
// again. A record that is not in the list returns -1, and costs a rebuild on each call.
int TkvtDataList::ListPosition(const TkvtDataRecord *ARecord) const
{
    const qint32 recNo = ARecord->RecNo();
    if (recNo < 1 || recNo >= FNextRecNo) {
        // Only a RecNo written into a record from outside lies here.
        const auto it = std::find_if(FList.begin(), FList.end(), [&](const auto &r) { return r.get() == ARecord; });
        return it == FList.end() ? -1 : int(it - FList.begin());
    }
    // Callers may hold just the read lock, so several threads can be here at once; this mutex
    // keeps one from reading the map while another refills it.
    const std::lock_guard guard(FPositionsMutex);
    const auto cached = [&] {
        if (size_t(recNo) >= FPositions.size())
            return -1;
        // An entry counts only if the list still has this very record at that place. The
        // comparison detects staleness, so code that sorts or deletes need not invalidate the map.
        const int position = FPositions[size_t(recNo)];
        return position >= 0 && size_t(position) < FList.size() && FList[size_t(position)].get() == ARecord ? position
                                                                                                          : -1;
    };
    int position = cached();
    if (position < 0) {
        // The list has moved since the map was made (records added, deleted or sorted).
        FPositions.assign(size_t(FNextRecNo), -1);
        // With FNextRecNo 5 and records 3, 1, 4 in list order, the map becomes -1, 1, -1, 0, 2:
        // record 3 is at position 0, record 1 at 1 and record 4 at 2, while slot 0 and the absent
        // RecNo 2 stay at -1.
        for (size_t i = 0; i < FList.size(); ++i) {
            const qint32 r = FList[i]->RecNo();
            if (r >= 1 && r < FNextRecNo)
                FPositions[size_t(r)] = int(i);
        }
        position = cached();
    }
    return position;
}

// Keeps the order of the RecNos, on which sorted and range results depend, and leaves out numbers
// that have no live record, so the result can be shorter than the input. The caller must hold the
// table's lock.
std::vector<TkvtDataRecord *> TkvtDataList::LiveRecords(const QList<qint32> &ARecNos) const
{
    std::vector<TkvtDataRecord *> result;
    result.reserve(size_t(ARecNos.size()));
    for (const qint32 recNo : ARecNos)
        if (TkvtDataRecord *record = LookupRecNo(recNo))
            result.push_back(record);
    return result;
}

// ---- Full-text indexes ----

void TkvtDataList::CreateFTSIndex(const QString &AFieldName, int AMinWordLength, const QString &AExtraWordChars)
{
    const QString lower = Lower(AFieldName);
    const Threading::TWriteGuard write(FLock);
    // This check and the registration below share one write lock. The whole column is indexed
    // under it too, so readers wait until the index is complete; BuildFTSInBackground avoids that
    // long hold.
    if (FFTSIndexes.count(lower))
        Fail("FTS Index on field \"%s\" already exists", AFieldName);
    auto index = std::make_unique<TkvtFTSIndex>(lower, AMinWordLength, kFTSNGramSize, AExtraWordChars);
    const int column = GetFieldIndex(lower);
    for (const auto &record : FList) {
        const TFieldValue &value = record->Cell(column);
        if (!value.IsNull())
            index->AddRecordFast(record->RecNo(), value.AsString());
    }
    FFTSIndexes.emplace(lower, std::move(index));
}

// Dropping an index that does not exist is silently accepted here, unlike DropIndex and
// DropBTreeIndex, which raise an error.
void TkvtDataList::DropFTSIndex(const QString &AFieldName)
{
    const Threading::TWriteGuard write(FLock);
    FFTSIndexes.erase(Lower(AFieldName));
}

bool TkvtDataList::HasFTSIndex(const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return FFTSIndexes.count(Lower(AFieldName)) > 0;
}

std::vector<TkvtDataRecord *> TkvtDataList::SearchFTS(const QString &AFieldName, const QString &ASearchText) const
{
    const Threading::TReadGuard read(FLock);
    const TkvtFTSIndex *index = Find(FFTSIndexes, AFieldName);
    if (!index)
        Fail("FTS Index on field \"%s\" does not exist", AFieldName);
    return LiveRecords(index->SearchContainsTokens(ASearchText));
}

// Returns the records that match in at least one of the fields. Fields with a full-text index are
// answered by it, the others by a scan of the whole list, so one unindexed name makes the call
// cost a full pass. A blank search text returns all records.
std::vector<TkvtDataRecord *> TkvtDataList::FilterMultiFTS(const QStringList &AFieldNames,
                                                           const QString &ASearchValue) const
{
    if (Rtl::Trim(ASearchValue).isEmpty())
        return GetAll();
    const Threading::TReadGuard read(FLock);
    const QString needle = Rtl::AnsiLowerCase(ASearchValue);
    // A set, because a record may match in several fields and must appear once. Its iteration
    // order is unspecified, so the result is in neither list order nor RecNo order.
    QSet<qint32> found;
    for (const QString &name : AFieldNames) {
        if (const TkvtFTSIndex *index = Find(FFTSIndexes, name)) {
            for (const qint32 recNo : index->SearchContainsTokens(ASearchValue))
                found.insert(recNo);
            continue;
        }
        const TFieldReader reader(*this, name);
        for (const auto &record : FList)
            if (Rtl::AnsiLowerCase(reader.Read(*record).AsString()).contains(needle))
                found.insert(record->RecNo());
    }
    return LiveRecords(QList<qint32>(found.begin(), found.end()));
}

// ---- B-trees ----

void TkvtDataList::CreateBTreeIndex(const QString &AFieldName)
{
    const QString lower = Lower(AFieldName);
    const Threading::TWriteGuard write(FLock);
    // Both maps are checked because a field has one tree, of either kind. A second tree of the
    // other kind would be hidden, since GetSortedByBTree looks at the text trees first.
    if (FBTreeIndexes.count(lower) || FStringBTreeIndexes.count(lower))
        FailTable("BTree index on field \"%s\" already exists", AFieldName);
    const int column = GetFieldIndex(lower);
    const auto value = [&](qsizetype i) { return FList[size_t(i)]->Cell(column); };
    const auto recNo = [&](qsizetype i) { return FList[size_t(i)]->RecNo(); };
    const qsizetype count = qsizetype(FList.size());
    // The kind is fixed here from the present content. Later upkeep inserts into whichever tree
    // exists and does not choose again, so dropping and creating the index is the way to change
    // the kind.
    TBuiltTree tree = BuildTree(AFieldName, count, value, recNo, FirstNonNullIsText(count, value), false);
    if (tree.Texts)
        FStringBTreeIndexes.emplace(lower, std::move(tree.Texts));
    else
        FBTreeIndexes.emplace(lower, std::move(tree.Values));
}

void TkvtDataList::DropBTreeIndex(const QString &AFieldName)
{
    const QString lower = Lower(AFieldName);
    const Threading::TWriteGuard write(FLock);
    const size_t dropped = FBTreeIndexes.erase(lower) + FStringBTreeIndexes.erase(lower);
    if (dropped == 0)
        FailTable("BTree index on field \"%s\" does not exist", AFieldName);
}

bool TkvtDataList::HasBTreeIndex(const QString &AFieldName) const
{
    const QString lower = Lower(AFieldName);
    const Threading::TReadGuard read(FLock);
    return FBTreeIndexes.count(lower) > 0 || FStringBTreeIndexes.count(lower) > 0;
}

// Returns value trees only; a field with a text tree gives null even though HasBTreeIndex answers
// true for it. The table keeps ownership, and DropBTreeIndex destroys the tree.
TkvtBTreeIndex *TkvtDataList::GetBTreeIndex(const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return Find(FBTreeIndexes, AFieldName);
}

// Serves both kinds of tree and returns bare RecNos, not records. A field without a tree gives an
// empty list where GetSorted raises, and records whose cell is null are missing from the result.
QList<qint32> TkvtDataList::GetSortedByBTree(const QString &AFieldName, bool AAscending) const
{
    const QString lower = Lower(AFieldName);
    const Threading::TReadGuard read(FLock);
    if (const TkvtStringBTreeIndex *texts = Find(FStringBTreeIndexes, lower))
        return AAscending ? texts->GetAllAscending() : texts->GetAllDescending();
    if (const TkvtBTreeIndex *values = Find(FBTreeIndexes, lower))
        return AAscending ? values->GetAllAscending() : values->GetAllDescending();
    return {};
}

// Serves the range, sorting and extreme-value queries. A field that has a text tree fails here as
// well, because only value trees are searched. The reference holds while the caller keeps the lock
// it took before the call.
const TkvtBTreeIndex &TkvtDataList::RequireValueTree(const QString &AFieldName) const
{
    const TkvtBTreeIndex *tree = Find(FBTreeIndexes, AFieldName);
    if (!tree)
        Fail("B-Tree Index on field \"%s\" does not exist", AFieldName);
    return *tree;
}

std::vector<TkvtDataRecord *> TkvtDataList::FindGreater(const QString &AFieldName, const Rtl::TVariant &AValue,
                                                        bool AInclusive) const
{
    const Threading::TReadGuard read(FLock);
    return LiveRecords(RequireValueTree(AFieldName).FindGreater(AValue, AInclusive));
}

std::vector<TkvtDataRecord *> TkvtDataList::FindLess(const QString &AFieldName, const Rtl::TVariant &AValue,
                                                     bool AInclusive) const
{
    const Threading::TReadGuard read(FLock);
    return LiveRecords(RequireValueTree(AFieldName).FindLess(AValue, AInclusive));
}

// Both ends belong to the range: from 3 to 5 finds the values 3, 4 and 5.
std::vector<TkvtDataRecord *> TkvtDataList::FindRange(const QString &AFieldName, const Rtl::TVariant &AMinValue,
                                                      const Rtl::TVariant &AMaxValue) const
{
    const Threading::TReadGuard read(FLock);
    return LiveRecords(RequireValueTree(AFieldName).FindRange(AMinValue, AMaxValue, true, true));
}

std::vector<TkvtDataRecord *> TkvtDataList::GetSorted(const QString &AFieldName, bool AAscending) const
{
    const Threading::TReadGuard read(FLock);
    const TkvtBTreeIndex &tree = RequireValueTree(AFieldName);
    return LiveRecords(AAscending ? tree.GetAllAscending() : tree.GetAllDescending());
}

// The tree picks ACount RecNos before LiveRecords drops those without a live record, so the result
// can hold fewer than ACount records even when the tree has more entries.
std::vector<TkvtDataRecord *> TkvtDataList::GetTopN(const QString &AFieldName, int ACount, bool AAscending) const
{
    const Threading::TReadGuard read(FLock);
    return LiveRecords(RequireValueTree(AFieldName).GetTopN(ACount, AAscending));
}

Rtl::TVariant TkvtDataList::GetMinValue(const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return RequireValueTree(AFieldName).GetMin();
}

Rtl::TVariant TkvtDataList::GetMaxValue(const QString &AFieldName) const
{
    const Threading::TReadGuard read(FLock);
    return RequireValueTree(AFieldName).GetMax();
}

// ---- Equality lookups ----

TkvtDataRecord *TkvtDataList::FindByFieldFast(const QString &AFieldName, const TFieldValue &AValue) const
{
    const Threading::TReadGuard read(FLock);
    const TkvtHashIndex *index = Find(FIndexes, AFieldName);
    if (!index)
        return FindByField(AFieldName, AValue);
    // FindFirst avoids building a list for the common case of one live match. The value 0 can
    // stand for an absent key because RecNos handed out by the table start at 1.
    const qint32 first = index->FindFirst(AValue);
    if (first == 0)
        return nullptr;
    if (TkvtDataRecord *record = LookupRecNo(first))
        return record;
    // Reached when the key's first RecNo has no live record. The other RecNos of the key may still
    // have one, so they are all tried: with 4, 9 listed and 4 gone, the result is record 9.
    const std::vector<TkvtDataRecord *> live = LiveRecords(index->Find(AValue));
    return live.empty() ? nullptr : live.front();
}

std::vector<TkvtDataRecord *> TkvtDataList::FindAllByFieldFast(const QString &AFieldName,
                                                               const TFieldValue &AValue) const
{
    const Threading::TReadGuard read(FLock);
    const TkvtHashIndex *index = Find(FIndexes, AFieldName);
    return index ? LiveRecords(index->Find(AValue)) : FindAllByField(AFieldName, AValue);
}

// ---- Upkeep ----

void TkvtDataList::LogIndexChange(qint32 ARecNo)
{
    Q_ASSERT(FLock.IsWriteHeldByCurrentThread());
    FIndexChangeLog.push_back(ARecNo);
}

void TkvtDataList::AddRecordToIndexes(TkvtDataRecord *ARecord)
{
    // Logging comes before the test for existing indexes. During the very first background build
    // no index is registered yet, and returning early would lose the change for the build in
    // progress.
    if (IndexingInProgress())
        LogIndexChange(ARecord->RecNo());
    if (!HasAnyIndex())
        return;
    const qint32 recNo = ARecord->RecNo();
    for (const auto &[name, index] : FIndexes)
        index->AddRecord(ARecord);
    for (const auto &[name, index] : FFTSIndexes) {
        const TFieldValue value = ARecord->GetField(name);
        if (!value.IsNull())
            index->AddRecord(recNo, value.AsString());
    }
    for (const auto &[name, index] : FBTreeIndexes) {
        const TFieldValue value = ARecord->GetField(name);
        if (!value.IsNull())
            index->Insert(value.AsVariant(), recNo);
    }
    for (const auto &[name, index] : FStringBTreeIndexes) {
        const TFieldValue value = ARecord->GetField(name);
        if (!value.IsNull())
            index->Insert(TextKey(value), recNo);
    }
}

// Must run while the record still holds the values it was indexed under, since the hash and tree
// keys are read from the record itself. After a change of the cells the old keys could no longer
// be found and their RecNos would stay behind.
void TkvtDataList::RemoveRecordFromIndexes(TkvtDataRecord *ARecord)
{
    if (IndexingInProgress())
        LogIndexChange(ARecord->RecNo());
    if (!HasAnyIndex())
        return;
    const qint32 recNo = ARecord->RecNo();
    for (const auto &[name, index] : FIndexes)
        index->RemoveRecord(ARecord);
    for (const auto &[name, index] : FFTSIndexes)
        index->RemoveRecord(recNo);
    for (const auto &[name, index] : FBTreeIndexes) {
        const TFieldValue value = ARecord->GetField(name);
        if (!value.IsNull())
            index->Remove(value.AsVariant(), recNo);
    }
    for (const auto &[name, index] : FStringBTreeIndexes) {
        const TFieldValue value = ARecord->GetField(name);
        if (!value.IsNull())
            index->Remove(TextKey(value), recNo);
    }
}

void TkvtDataList::UpdateIndexesForField(TkvtDataRecord *ARecord, const QString &ALowerName,
                                         const TFieldValue &AOldValue)
{
    if (IndexingInProgress())
        LogIndexChange(ARecord->RecNo());
    if (!HasAnyIndex())
        return;
    const qint32 recNo = ARecord->RecNo();
    // The record has to hold the new value already; the old one is known only from AOldValue. For
    // a change from 5 to 7 the value tree loses the RecNo under 5 and gains it under 7; from null
    // to 7 there is only the insertion.
    const TFieldValue newValue = ARecord->GetField(ALowerName);
    if (TkvtHashIndex *index = Find(FIndexes, ALowerName))
        index->UpdateRecord(ARecord, AOldValue);
    if (TkvtFTSIndex *index = Find(FFTSIndexes, ALowerName))
        index->UpdateRecord(recNo, AOldValue.AsString(), newValue.AsString());
    if (TkvtBTreeIndex *index = Find(FBTreeIndexes, ALowerName)) {
        if (!AOldValue.IsNull())
            index->Remove(AOldValue.AsVariant(), recNo);
        if (!newValue.IsNull())
            index->Insert(newValue.AsVariant(), recNo);
    }
    if (TkvtStringBTreeIndex *index = Find(FStringBTreeIndexes, ALowerName)) {
        if (!AOldValue.IsNull())
            index->Remove(TextKey(AOldValue), recNo);
        if (!newValue.IsNull())
            index->Insert(TextKey(newValue), recNo);
    }
}

void TkvtDataList::RebuildAllIndexesAfterBatch()
{
    Q_ASSERT(FLock.IsWriteHeldByCurrentThread());
    // Makes a background build that took its copy before this point discard its result and build
    // again from the live list, whatever the change log holds.
    ++FIndexResetCount;
    for (const auto &[name, index] : FIndexes) {
        index->Clear();
        AddColumn(*index, FList, GetFieldIndex(name));
    }
    for (const auto &[name, index] : FFTSIndexes) {
        index->Clear();
        const int column = GetFieldIndex(name);
        for (const auto &record : FList)
            if (const TFieldValue &value = record->Cell(column); !value.IsNull())
                index->AddRecordFast(record->RecNo(), value.AsString());
    }
    // Each tree is refilled in place and keeps its kind, even if the first non-null cell of the
    // new content would now choose the other one.
    for (const auto &[name, index] : FBTreeIndexes) {
        index->Clear();
        const int column = GetFieldIndex(name);
        for (const auto &record : FList)
            if (const TFieldValue &value = record->Cell(column); !value.IsNull())
                index->Insert(value.AsVariant(), record->RecNo());
    }
    for (const auto &[name, index] : FStringBTreeIndexes) {
        index->Clear();
        const int column = GetFieldIndex(name);
        for (const auto &record : FList)
            if (const TFieldValue &value = record->Cell(column); !value.IsNull())
                index->Insert(TextKey(value), record->RecNo());
    }
}

void TkvtDataList::FreeAllIndexes()
{
    // Raised here too, so that a build begun before the indexes were freed does not register a
    // result made from the earlier content.
    ++FIndexResetCount;
    FIndexes.clear();
    FFTSIndexes.clear();
    FBTreeIndexes.clear();
    FStringBTreeIndexes.clear();
}

// ---- Background indexing ----

struct TkvtDataList::TIndexRequests {
    QStringList Hash;
    QStringList BTree;
    QList<TkvtFTSFieldDesc> FTS;
};

// The stored cells of one field in list order, taken under the read lock, with the position in
// the change log and the reset count of that moment.
struct TkvtDataList::TValueCopy {
    std::vector<qint32> RecNos;
    std::vector<TFieldValue> Values;
    bool FieldExists = false;
    // Log entries from this position on may be missing from the copy; earlier ones are contained
    // in it. The log is not cleared while a run is building, so the position stays valid until the
    // result is registered.
    size_t LogStart = 0;
    // Compared with FIndexResetCount at registration. If they differ, replaying the log is not
    // enough and the copy is useless.
    quint64 ResetCount = 0;
};

// The handlers are set by one thread and read by the pool thread when it posts, hence a mutex of
// their own. It is separate from the table's lock, so assigning a handler does not wait for a long
// index build.
TIndexProgressEvent TkvtDataList::OnIndexProgress() const
{
    const std::lock_guard guard(FIndexEventsMutex);
    return FOnIndexProgress;
}

void TkvtDataList::SetOnIndexProgress(TIndexProgressEvent AValue)
{
    const std::lock_guard guard(FIndexEventsMutex);
    FOnIndexProgress = std::move(AValue);
}

TIndexCreatedEvent TkvtDataList::OnIndexCreated() const
{
    const std::lock_guard guard(FIndexEventsMutex);
    return FOnIndexCreated;
}

void TkvtDataList::SetOnIndexCreated(TIndexCreatedEvent AValue)
{
    const std::lock_guard guard(FIndexEventsMutex);
    FOnIndexCreated = std::move(AValue);
}

TAllIndexesCreatedEvent TkvtDataList::OnAllIndexesCreated() const
{
    const std::lock_guard guard(FIndexEventsMutex);
    return FOnAllIndexesCreated;
}

void TkvtDataList::SetOnAllIndexesCreated(TAllIndexesCreatedEvent AValue)
{
    const std::lock_guard guard(FIndexEventsMutex);
    FOnAllIndexesCreated = std::move(AValue);
}

void TkvtDataList::CreateIndexesAsync(const QStringList &AHashFields, const QStringList &ABTreeFields,
                                      const QList<TkvtFTSFieldDesc> &AFTSFields)
{
    Q_ASSERT(Threading::IsMainThread());
    // A request made while a run is active is dropped without an error or a notification; callers
    // that need it must wait for the run to end and ask again.
    if (FIsDestroying || IndexingInProgress())
        return;
    {
        // The log is emptied and logging switched on in one step under the write lock, before the
        // task exists. Every change after this point is logged, even if the pool starts the task
        // much later.
        const Threading::TWriteGuard write(FLock);
        FIndexChangeLog.clear();
        FIndexingInProgress.store(true, std::memory_order_release);
    }
    TIndexRequests requests{AHashFields, ABTreeFields, AFTSFields};
    try {
        FIndexTask = Threading::TThreadPool::Default().Run(
            [this, requests = std::move(requests)] { RunIndexing(requests); });
    } catch (...) {
        // Without a task nobody would lower the flag again: later requests would be refused as if
        // a run were active, and each change would go on lengthening the log.
        FIndexingInProgress.store(false, std::memory_order_release);
        throw;
    }
}

void TkvtDataList::CreateIndexesAsync(const QStringList &AHashFields, const QStringList &ABTreeFields,
                                      const QStringList &AFTSFields, int AFTSMinLen)
{
    QList<TkvtFTSFieldDesc> fts;
    for (const QString &field : AFTSFields)
        fts.append(TkvtFTSFieldDesc::Make(field, AFTSMinLen, QString()));
    CreateIndexesAsync(AHashFields, ABTreeFields, fts);
}

void TkvtDataList::WaitForIndexing() const
{
    Q_ASSERT(Threading::IsMainThread());
    if (FIndexTask)
        FIndexTask->Wait();
}

// On the pool thread: touches the table only under its lock and reports through the main queue.
void TkvtDataList::RunIndexing(const TIndexRequests &ARequests)
{
    const int total = int(ARequests.Hash.size() + ARequests.BTree.size() + ARequests.FTS.size());
    const Threading::TStopwatch run = Threading::TStopwatch::StartNew();
    bool stopped = false;
    try {
        int current = 0;
        // Runs one build and reports its start and outcome. The result says whether to continue: a
        // failed build still gives true, and only destruction of the table gives false. Numbering
        // runs across the three kinds, so with two hash fields and one B-tree the tree is reported
        // as 3 of 3.
        const auto request = [&](const QString &AKind, const QString &AFieldName, const auto &ABuild) {
            // Destruction is noticed between requests; a build already under way runs to its end
            // first.
            if (FIsDestroying) {
                stopped = true;
                return false;
            }
            ++current;
            PostIndexProgress(current, total, AKind, AFieldName);
            const Threading::TStopwatch watch = Threading::TStopwatch::StartNew();
            bool success = true;
            QString error;
            try {
                ABuild();
            } catch (const Rtl::Exception &e) {
                // For example, a hash index that already exists makes CreateIndex raise; the
                // request is reported as unsuccessful with that message, and the next field
                // follows.
                success = false;
                error = e.Message();
            }
            PostIndexCreated(AKind, AFieldName, success, watch.ElapsedMilliseconds(), error);
            return true;
        };
        bool goOn = true;
        // Hash indexes are filled by CreateIndex entirely under the write lock, so they need
        // neither a copy nor a replay of changes. The two other kinds hold it only to catch up and
        // register, unless the content was replaced meanwhile.
        for (qsizetype i = 0; goOn && i < ARequests.Hash.size(); ++i)
            goOn = request(kHashKind, ARequests.Hash[i], [&] { CreateIndex(ARequests.Hash[i], false, 0); });
        for (qsizetype i = 0; goOn && i < ARequests.BTree.size(); ++i)
            goOn = request(kBTreeKind, ARequests.BTree[i], [&] { BuildBTreeInBackground(ARequests.BTree[i]); });
        for (qsizetype i = 0; goOn && i < ARequests.FTS.size(); ++i)
            goOn = request(kFTSKind, ARequests.FTS[i].FieldName, [&] { BuildFTSInBackground(ARequests.FTS[i]); });
    } catch (...) {
        // Anything but a failed request ends the run; it still ends as a run does.
    }
    const qint64 totalMs = run.ElapsedMilliseconds();
    {
        // Clearing the log and lowering the flag must be one step for writers. Otherwise a change
        // between the two would leave an entry in a log that no build reads any more.
        const Threading::TWriteGuard write(FLock);
        FIndexChangeLog.clear();
        FIndexingInProgress.store(false, std::memory_order_release);
    }
    if (!stopped)
        PostAllIndexesCreated(totalMs);
}

TkvtDataList::TValueCopy TkvtDataList::CopyValuesForIndex(const QString &ALowerName, bool ATexts) const
{
    const Threading::TReadGuard read(FLock);
    TValueCopy copy;
    // Taken under the same read lock as the cells. If the log has 4 entries now and record 7
    // changes afterwards, its entry lands at index 4 and is found by a replay that starts at
    // LogStart 4.
    copy.LogStart = FIndexChangeLog.size();
    copy.ResetCount = FIndexResetCount;
    const int column = GetFieldIndex(ALowerName);
    copy.FieldExists = column >= 0;
    copy.RecNos.reserve(FList.size());
    copy.Values.reserve(FList.size());
    for (const auto &record : FList) {
        copy.RecNos.push_back(record->RecNo());
        const TFieldValue &value = record->Cell(column);
        // Full-text builds take texts, a text cell's own without a copy; null reads as the empty text.
        if (ATexts && value.FieldType() != TThSafeFieldType::tftString)
            copy.Values.push_back(TFieldValue(value.AsString()));
        else
            copy.Values.push_back(value);
    }
    return copy;
}

namespace {

// The RecNos changed since the copy was taken, each once, ascending.
std::vector<qint32> TouchedSince(const std::vector<qint32> &ALog, size_t AStart)
{
    // For the log 9, 3, 7, 3, 7 and start 2 the tail is 7, 3, 7 and the result 3, 7. The start is
    // capped at the log's size, so a position beyond the end gives an empty result. The ascending
    // order is required by the binary search in BuildBTreeInBackground.
    std::vector<qint32> touched(ALog.begin() + qsizetype(std::min(AStart, ALog.size())), ALog.end());
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    return touched;
}

} // namespace

void TkvtDataList::BuildBTreeInBackground(const QString &AFieldName)
{
    const QString lower = Lower(AFieldName);
    // From here to the write lock below the build works on the copy alone, so readers and writers
    // of the table are not held up by it.
    const TValueCopy copy = CopyValuesForIndex(lower, false);
    const qsizetype count = qsizetype(copy.RecNos.size());
    const auto value = [&](qsizetype i) -> const TFieldValue & { return copy.Values[size_t(i)]; };
    const auto recNo = [&](qsizetype i) { return copy.RecNos[size_t(i)]; };
    const bool isText = copy.FieldExists && FirstNonNullIsText(count, value);
    TBuiltTree tree = BuildTree(AFieldName, count, value, recNo, isText, true);

    const Threading::TWriteGuard write(FLock);
    const int column = GetFieldIndex(lower);
    // The column number is read anew just above, because the one used for the copy belongs to an
    // earlier moment. A changed reset count also means that the text or value decision is made
    // again from the live cells.
    if (FIndexResetCount != copy.ResetCount) {
        // The content was replaced meanwhile: only a fresh build covers it.
        const auto liveValue = [&](qsizetype i) { return FList[size_t(i)]->Cell(column); };
        const auto liveRecNo = [&](qsizetype i) { return FList[size_t(i)]->RecNo(); };
        const qsizetype liveCount = qsizetype(FList.size());
        tree = BuildTree(AFieldName, liveCount, liveValue, liveRecNo, column >= 0 && FirstNonNullIsText(liveCount, liveValue),
                         false);
    } else if (const std::vector<qint32> touched = TouchedSince(FIndexChangeLog, copy.LogStart); !touched.empty()) {
        // Take out what the copy said of the changed records, then put in what they hold now.
        const auto remove = [&](const TFieldValue &AValue, qint32 ARecNo) {
            if (tree.Texts)
                tree.Texts->Remove(TextKey(AValue), ARecNo);
            else
                tree.Values->Remove(AValue.AsVariant(), ARecNo);
        };
        const auto insert = [&](const TFieldValue &AValue, qint32 ARecNo) {
            if (tree.Texts)
                tree.Texts->Insert(TextKey(AValue), ARecNo);
            else
                tree.Values->Insert(AValue.AsVariant(), ARecNo);
        };
        // Removal needs the copied value, since that is the key in the tree; the live record may
        // hold another by now. If record 4 was copied as 10 and is now 20, this loop takes 4 out
        // from under 10 and the next one puts it under 20.
        for (qsizetype i = 0; i < count; ++i)
            if (!copy.Values[size_t(i)].IsNull() &&
                std::binary_search(touched.begin(), touched.end(), copy.RecNos[size_t(i)]))
                remove(copy.Values[size_t(i)], copy.RecNos[size_t(i)]);
        // A record deleted since the copy has no live entry and so is just removed; one added
        // since was not in the copy and is just inserted. Several changes of one record lead to a
        // single insertion of its latest value.
        for (const qint32 r : touched)
            if (const TkvtDataRecord *record = LookupRecNo(r); record && !record->Cell(column).IsNull())
                insert(record->Cell(column), r);
    }
    if (tree.Texts)
        FStringBTreeIndexes[lower] = std::move(tree.Texts);
    else
        FBTreeIndexes[lower] = std::move(tree.Values);
}

void TkvtDataList::BuildFTSInBackground(const TkvtFTSFieldDesc &ADesc)
{
    const QString lower = Lower(ADesc.FieldName);
    const TValueCopy copy = CopyValuesForIndex(lower, true);
    const auto newIndex = [&] {
        return std::make_unique<TkvtFTSIndex>(lower, ADesc.MinWordLength, kFTSNGramSize, ADesc.ExtraWordChars);
    };
    std::unique_ptr<TkvtFTSIndex> index = newIndex();
    index->ReserveRecords(qsizetype(copy.RecNos.size()));
    for (size_t i = 0; i < copy.RecNos.size(); ++i) {
        PauseEvery(qsizetype(i));
        // Reading the string directly is possible because the copy was made with ATexts set, which
        // turned every non-text cell into text.
        const QString &text = copy.Values[i].StringValue();
        if (!text.isEmpty())
            index->AddTextDirect(copy.RecNos[i], text);
    }

    const Threading::TWriteGuard write(FLock);
    const int column = GetFieldIndex(lower);
    // ACheck selects the checked insertion for replayed records. The full rebuild starts from an
    // empty index and meets each record once, so it takes the fast one.
    const auto addCurrent = [&](const TkvtDataRecord &ARecord, bool ACheck) {
        const QString text = ARecord.Cell(column).AsString();
        if (text.isEmpty())
            return;
        if (ACheck)
            index->AddRecord(ARecord.RecNo(), text);
        else
            index->AddRecordFast(ARecord.RecNo(), text);
    };
    if (FIndexResetCount != copy.ResetCount) {
        index = newIndex();
        for (const auto &record : FList)
            addCurrent(*record, false);
    } else {
        // Unlike the B-tree replay, this one does not need the copied values: the index removes a
        // record by its RecNo alone, after which the current text, if there is any, is added.
        for (const qint32 r : TouchedSince(FIndexChangeLog, copy.LogStart)) {
            index->RemoveRecord(r);
            if (const TkvtDataRecord *record = LookupRecNo(r))
                addCurrent(*record, true);
        }
    }
    // Replaces an index already registered under this name, where CreateFTSIndex would raise an
    // error.
    FFTSIndexes[lower] = std::move(index);
}

// Each notification carries the handler assigned when it is sent; none is sent once the table is
// being destroyed.
void TkvtDataList::PostIndexProgress(int ACurrent, int ATotal, const QString &AKind, const QString &AFieldName)
{
    TIndexProgressEvent handler;
    {
        // The handler is copied under the mutex and called later without it, so a handler may
        // itself assign the table's events without blocking on this lock.
        const std::lock_guard guard(FIndexEventsMutex);
        if (FIsDestroying || !FOnIndexProgress)
            return;
        handler = FOnIndexProgress;
    }
    // The queued call captures copies and not the table, and passes null as its first argument, so
    // it can still run after the table is gone. Handlers must not expect a sender there.
    Threading::Queue(nullptr, [handler = std::move(handler), ACurrent, ATotal, AKind, AFieldName] {
        handler(nullptr, ACurrent, ATotal, AKind, AFieldName);
    });
}

void TkvtDataList::PostIndexCreated(const QString &AKind, const QString &AFieldName, bool ASuccess, qint64 AElapsedMs,
                                    const QString &AError)
{
    TIndexCreatedEvent handler;
    {
        const std::lock_guard guard(FIndexEventsMutex);
        if (FIsDestroying || !FOnIndexCreated)
            return;
        handler = FOnIndexCreated;
    }
    // The time covers this one request, pauses included, and the error text is empty when the
    // request succeeded.
    Threading::Queue(nullptr, [handler = std::move(handler), AKind, AFieldName, ASuccess, AElapsedMs, AError] {
        handler(nullptr, AKind, AFieldName, ASuccess, AElapsedMs, AError);
    });
}

void TkvtDataList::PostAllIndexesCreated(qint64 ATotalMs)
{
    TAllIndexesCreatedEvent handler;
    {
        const std::lock_guard guard(FIndexEventsMutex);
        if (FIsDestroying || !FOnAllIndexesCreated)
            return;
        handler = FOnAllIndexesCreated;
    }
    // Sent once at the end of a run, also when some requests failed or an unexpected exception cut
    // it short; it means that the run is over, not that every index exists. A run stopped by
    // destruction does not send it.
    Threading::Queue(nullptr, [handler = std::move(handler), ATotalMs] { handler(nullptr, ATotalMs); });
}
