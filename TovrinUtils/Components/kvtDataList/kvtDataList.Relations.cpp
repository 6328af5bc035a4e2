/*
 * Ties tables together as master and detail by comparing key field values, and lets a caller move
 * through the master, search both sides and delete across them. A master relation keeps the list
 * of its detail relations and, when its current record changes, passes the record number on to
 * each of them. A detail keeps only that number and looks up the master record, its key and the
 * matching rows when asked. Both sides hold raw pointers to each other, so links are made and
 * broken through AddDetail and Unlink, which update the two together.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Relations.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// The table's records whose field equals AKey: by its hash index when it has one, else by a scan.
std::vector<TkvtDataRecord *> RecordsByKey(const TkvtDataList &ATable, const QString &AFieldName, const TFieldValue &AKey)
{
    return ATable.HasIndex(AFieldName) ? ATable.FindAllByFieldFast(AFieldName, AKey)
                                       : ATable.FindAllByField(AFieldName, AKey);
}

// Gives a single match where RecordsByKey gives them all, so with duplicate keys the other records
// are not seen.
TkvtDataRecord *RecordByKey(const TkvtDataList &ATable, const QString &AFieldName, const TFieldValue &AKey)
{
    return ATable.HasIndex(AFieldName) ? ATable.FindByFieldFast(AFieldName, AKey) : ATable.FindByField(AFieldName, AKey);
}

// The multi-field text filter, or nothing without fields or text.
std::vector<TkvtDataRecord *> SearchFields(const TkvtDataList *ATable, const QStringList &AFields,
                                           const QString &ASearchText)
{
    // Trim serves only to detect blank text here; the filter below receives the text as the caller
    // passed it.
    if (!ATable || AFields.isEmpty() || Rtl::Trim(ASearchText).isEmpty())
        return {};
    return ATable->FilterMultiFTS(AFields, ASearchText);
}

// Turns a search result into record numbers, which can be kept after the call without holding
// record pointers. The list must not contain null.
std::vector<qint32> RecNosOf(const std::vector<TkvtDataRecord *> &ARecords)
{
    std::vector<qint32> result;
    result.reserve(ARecords.size());
    for (const TkvtDataRecord *record : ARecords)
        result.push_back(record->RecNo());
    return result;
}

} // namespace

// ---- Detail relation ----

TDetailRelation::TDetailRelation(TkvtDataList *ADetailList) : FDetailList(ADetailList) {}

// Unlinking removes this object from its master's list, which would otherwise keep a dangling
// pointer.
TDetailRelation::~TDetailRelation() { Unlink(); }

// A link needs the master table and both key fields. It says nothing about a current master
// record, which may still be absent.
bool TDetailRelation::IsLinked() const
{
    return FMasterList && !FMasterKeyField.isEmpty() && !FDetailKeyField.isEmpty();
}

// Looks the record up by number on each call, so no record pointer is stored that a deletion could
// leave dangling. Numbers of zero or below mean no current record.
TkvtDataRecord *TDetailRelation::CurrentMasterRecord() const
{
    return FMasterList && FCurrentMasterRecNo > 0 ? FMasterList->FindByRecNo(FCurrentMasterRecNo) : nullptr;
}

// Sets the link but does not register with a master relation; TMasterRelation::AddDetail does that
// after calling here. All arguments are checked before anything changes, so a failed call leaves
// the old link whole.
void TDetailRelation::LinkTo(TkvtDataList *AMasterList, const QString &AMasterKeyField, const QString &ADetailKeyField)
{
    if (!AMasterList)
        throw EkvtDataList(QStringLiteral("Master list cannot be nil"));
    if (AMasterKeyField.isEmpty())
        throw EkvtDataList(QStringLiteral("Master key field cannot be empty"));
    if (ADetailKeyField.isEmpty())
        throw EkvtDataList(QStringLiteral("Detail key field cannot be empty"));
    // Registration survives a relink to the same master table, for example with other key fields,
    // and ends only when the table differs.
    if (FMaster && FMaster->MasterList() != AMasterList)
        LeaveMaster();
    FMasterList = AMasterList;
    FMasterKeyField = AMasterKeyField;
    FDetailKeyField = ADetailKeyField;
    // A number from the former link could point to an unrelated record in the new master table.
    FCurrentMasterRecNo = 0;
}

// LeaveMaster comes first and shrinks the master's detail list, so code looping over that list
// must expect it to change during this call.
void TDetailRelation::Unlink()
{
    LeaveMaster();
    FMasterList = nullptr;
    FMasterKeyField.clear();
    FDetailKeyField.clear();
    FCurrentMasterRecNo = 0;
}

void TDetailRelation::LeaveMaster()
{
    if (!FMaster)
        return;
    std::erase(FMaster->FDetails, this);
    FMaster = nullptr;
}

// A null record just resets the number and raises no filter event, unlike passing the number 0 to
// the other overload, which counts as a change.
void TDetailRelation::SetMasterRecord(TkvtDataRecord *AMasterRecord)
{
    if (!AMasterRecord) {
        FCurrentMasterRecNo = 0;
        return;
    }
    SetMasterRecord(AMasterRecord->RecNo());
}

// Stores the number without checking that such a record exists; GetDetailRecords then simply finds
// nothing. The detail rows are fetched and FOnAfterFilter raised only with auto filter on and a
// number that differs from the stored one.
void TDetailRelation::SetMasterRecord(qint32 AMasterRecNo)
{
    const bool changed = AMasterRecNo != FCurrentMasterRecNo;
    FCurrentMasterRecNo = AMasterRecNo;
    if (!FAutoFilter || !changed)
        return;
    const std::vector<TkvtDataRecord *> records = GetDetailRecords();
    if (FOnAfterFilter)
        FOnAfterFilter(this, FDetailList, records);
}

// Goes through the number overload, so a found key can raise the filter event, while an unknown
// key silently leaves the detail without a current master.
void TDetailRelation::SetMasterByKey(const TFieldValue &AKeyValue)
{
    if (!FMasterList)
        return;
    if (TkvtDataRecord *master = FMasterList->FindByField(FMasterKeyField, AKeyValue))
        SetMasterRecord(master->RecNo());
    else
        FCurrentMasterRecNo = 0;
}

// Goes from the current record number to the master record, then to its key value, then to the
// detail rows holding that value. A missing link, record or key each gives an empty list.
std::vector<TkvtDataRecord *> TDetailRelation::GetDetailRecords() const
{
    if (!IsLinked() || !FDetailList)
        return {};
    TkvtDataRecord *master = CurrentMasterRecord();
    if (!master)
        return {};
    const TFieldValue key = master->GetField(FMasterKeyField);
    // Without this check, a master with no key could be matched with detail rows that have no key
    // either.
    if (key.IsNull())
        return {};
    QString filter = Rtl::Format(QStringLiteral("%s = %s"), {FDetailKeyField, key.AsString()});
    if (FOnBeforeFilter)
        FOnBeforeFilter(const_cast<TDetailRelation *>(this), master, filter);
    return RecordsByKey(*FDetailList, FDetailKeyField, key);
}

// Runs the whole lookup, FOnBeforeFilter included, so keep the result rather than calling it
// repeatedly in a loop.
int TDetailRelation::GetDetailCount() const { return int(GetDetailRecords().size()); }

// The new row always goes into the detail table. It gets the master's key only when there is a
// link, a current master and a non-null key; otherwise the key field is left as Add made it.
// FDetailList must be set.
TkvtDataRecord *TDetailRelation::AddDetail()
{
    TkvtDataRecord *record = FDetailList->Add();
    if (!IsLinked())
        return record;
    if (const TkvtDataRecord *master = CurrentMasterRecord()) {
        const TFieldValue key = master->GetField(FMasterKeyField);
        if (!key.IsNull())
            record->SetField(FDetailKeyField, key);
    }
    return record;
}

// Searches the whole detail table, not just the rows of the current master, which is what lets a
// search find other masters.
std::vector<TkvtDataRecord *> TDetailRelation::SearchInDetail(const QString &ASearchText) const
{
    return SearchFields(FDetailList, FDetailSearchFields, ASearchText);
}

// Returns each key once, in the order of its first hit: rows with keys 7, 0, 3, 7 give 7, 3.
std::vector<qint64> TDetailRelation::FindMasterKeysByDetailSearch(const QString &ASearchText) const
{
    std::vector<qint64> keys;
    if (!IsLinked() || Rtl::Trim(ASearchText).isEmpty())
        return keys;
    QSet<qint64> seen;
    for (const TkvtDataRecord *record : SearchInDetail(ASearchText)) {
        // Zero and negative keys belong to records not saved yet.
        const qint64 key = record->GetInt64(FDetailKeyField, 0);
        if (key > 0 && !seen.contains(key)) {
            seen.insert(key);
            keys.push_back(key);
        }
    }
    return keys;
}

// Resolves each key to one master record; keys with no master, such as those of orphaned rows, are
// dropped.
std::vector<TkvtDataRecord *> TDetailRelation::FindMasterRecordsByDetailSearch(const QString &ASearchText) const
{
    std::vector<TkvtDataRecord *> result;
    if (!FMasterList || !IsLinked())
        return result;
    for (const qint64 key : FindMasterKeysByDetailSearch(ASearchText))
        if (TkvtDataRecord *master = RecordByKey(*FMasterList, FMasterKeyField, TFieldValue(key)))
            result.push_back(master);
    return result;
}

// ---- Master relation ----

TMasterRelation::TMasterRelation(TkvtDataList *AMasterList) : FMasterList(AMasterList) {}

// The search object goes first because it points back to this relation. Unlinking the details then
// clears their pointers to it.
TMasterRelation::~TMasterRelation()
{
    FSearch.reset();
    ClearDetails();
}

TDetailRelation *TMasterRelation::Details(int AIndex) const
{
    if (AIndex < 0 || AIndex >= DetailCount())
        throw Rtl::EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return FDetails[size_t(AIndex)];
}

TkvtDataRecord *TMasterRelation::CurrentRecord() const
{
    return FMasterList && FCurrentRecNo > 0 ? FMasterList->FindByRecNo(FCurrentRecNo) : nullptr;
}

TkvtRelationSearch *TMasterRelation::Search()
{
    if (!FSearch)
        FSearch = std::make_unique<TkvtRelationSearch>(this);
    return FSearch.get();
}

// The detail relation belongs to the detail table, not to this master. Adding a table already
// registered here changes its key fields without a second entry, and adding one that is registered
// with another master moves it here.
TDetailRelation *TMasterRelation::AddDetail(TkvtDataList *ADetailList, const QString &AMasterKeyField,
                                            const QString &ADetailKeyField)
{
    if (!ADetailList)
        throw EkvtDataList(QStringLiteral("Detail list cannot be nil"));
    TDetailRelation *relation = GetDataListRelations(ADetailList)->AsDetail();
    relation->LinkTo(FMasterList, AMasterKeyField, ADetailKeyField);
    if (relation->FMaster != this) {
        relation->LeaveMaster();
        relation->FMaster = this;
        FDetails.push_back(relation);
    }
    // The first detail added supplies the master's own key field if none was set; later ones leave
    // it alone.
    if (FMasterKeyField.isEmpty())
        FMasterKeyField = AMasterKeyField;
    // LinkTo has reset the detail's number to 0, so the current record must be passed on again.
    if (FCurrentRecNo > 0)
        relation->SetMasterRecord(FCurrentRecNo);
    return relation;
}

void TMasterRelation::RemoveDetail(TkvtDataList *ADetailList)
{
    const auto found = std::find_if(FDetails.rbegin(), FDetails.rend(),
                                    [ADetailList](const TDetailRelation *ARelation) {
                                        return ARelation->DetailList() == ADetailList;
                                    });
    // Unlink erases the entry from FDetails and so invalidates the iterator; it must not be used
    // afterwards.
    if (found != FDetails.rend())
        (*found)->Unlink();
}

void TMasterRelation::ClearDetails()
{
    // Each Unlink removes its own entry through LeaveMaster, which is what ends the loop. A
    // range-for would run over a vector that is being changed.
    while (!FDetails.empty())
        FDetails.back()->Unlink();
}

void TMasterRelation::SetCurrentRecord(TkvtDataRecord *ARecord) { SetCurrentRecord(ARecord ? ARecord->RecNo() : 0); }

void TMasterRelation::SetCurrentRecord(qint32 ARecNo)
{
    if (ARecNo == FCurrentRecNo)
        return;
    // The old record has to be looked up before the number is overwritten. Either record can be
    // null in the event.
    TkvtDataRecord *oldRecord = CurrentRecord();
    FCurrentRecNo = ARecNo;
    TkvtDataRecord *newRecord = CurrentRecord();
    // By position over the live list: a handler may remove details meanwhile.
    for (size_t i = 0; i < FDetails.size(); ++i)
        FDetails[i]->SetMasterRecord(ARecNo);
    if (FOnMasterChange)
        FOnMasterChange(this, oldRecord, newRecord);
}

// Index of the current record within the given list, or -1 when there is none or the list lacks
// it. The callers below rely on -1 to cover both cases.
qsizetype TMasterRelation::CurrentPosition(const std::vector<TkvtDataRecord *> &ARecords) const
{
    if (FCurrentRecNo <= 0)
        return -1;
    const auto found = std::find_if(ARecords.begin(), ARecords.end(),
                                    [this](const TkvtDataRecord *ARecord) { return ARecord->RecNo() == FCurrentRecNo; });
    return found == ARecords.end() ? -1 : qsizetype(found - ARecords.begin());
}

void TMasterRelation::First()
{
    // The guard lasts until the method returns, so the detail and master change handlers run while
    // the read lock is held. The same goes for Last, Next and Prior.
    const Threading::TReadGuard read(FMasterList->Lock());
    const std::vector<TkvtDataRecord *> records = FMasterList->GetAll();
    SetCurrentRecord(records.empty() ? 0 : records.front()->RecNo());
}

void TMasterRelation::Last()
{
    const Threading::TReadGuard read(FMasterList->Lock());
    const std::vector<TkvtDataRecord *> records = FMasterList->GetAll();
    SetCurrentRecord(records.empty() ? 0 : records.back()->RecNo());
}

void TMasterRelation::Next()
{
    const Threading::TReadGuard read(FMasterList->Lock());
    const std::vector<TkvtDataRecord *> records = FMasterList->GetAll();
    const qsizetype position = CurrentPosition(records);
    // With three records, position 1 moves on to 2, but position 2 stays put since 2 + 1 is not
    // below 3. A position of -1 does not move either.
    if (position >= 0 && position + 1 < qsizetype(records.size()))
        SetCurrentRecord(records[size_t(position + 1)]->RecNo());
}

void TMasterRelation::Prior()
{
    const Threading::TReadGuard read(FMasterList->Lock());
    const std::vector<TkvtDataRecord *> records = FMasterList->GetAll();
    const qsizetype position = CurrentPosition(records);
    if (position > 0)
        SetCurrentRecord(records[size_t(position - 1)]->RecNo());
}

// True on the last record itself, not after it, so a loop that tests Eof before handling the
// record would miss the last one. Also true when there is no current record or the table is empty.
bool TMasterRelation::Eof() const
{
    const Threading::TReadGuard read(FMasterList->Lock());
    const std::vector<TkvtDataRecord *> records = FMasterList->GetAll();
    const qsizetype position = CurrentPosition(records);
    return position < 0 || position + 1 == qsizetype(records.size());
}

bool TMasterRelation::Bof() const
{
    const Threading::TReadGuard read(FMasterList->Lock());
    // Position 0 is the first record and -1 means no current one; both count as the beginning.
    return CurrentPosition(FMasterList->GetAll()) <= 0;
}

void TMasterRelation::RefreshAllDetails()
{
    for (size_t i = 0; i < FDetails.size(); ++i)
        FDetails[i]->SetMasterRecord(FCurrentRecNo);
}

// Detail rows go first because their key is read from the master record, which must still exist
// then. Only details marked for cascading are touched, and this method does not go on to the
// details of those details.
void TMasterRelation::DeleteWithDetails(qint32 ARecNo)
{
    const TkvtDataRecord *master = FMasterList->FindByRecNo(ARecNo);
    if (!master)
        return;
    for (size_t i = 0; i < FDetails.size(); ++i) {
        const TDetailRelation *detail = FDetails[i];
        if (!detail->CascadeDelete() || !detail->DetailList())
            continue;
        const TFieldValue key = master->GetField(detail->MasterKeyField());
        // A null key identifies no detail rows, so nothing is deleted for this detail.
        if (key.IsNull())
            continue;
        for (const TkvtDataRecord *record : detail->DetailList()->FindAllByField(detail->DetailKeyField(), key))
            detail->DetailList()->Delete(record->RecNo());
    }
    const bool wasCurrent = ARecNo == FCurrentRecNo;
    FMasterList->Delete(ARecNo);
    // First moves the selection to the first remaining record, or to 0 if the table is now empty,
    // and passes that on to the details.
    if (wasCurrent)
        First();
}

void TMasterRelation::DeleteCurrentWithDetails()
{
    if (FCurrentRecNo > 0)
        DeleteWithDetails(FCurrentRecNo);
}

std::vector<qint32> TMasterRelation::SearchInMaster(const QString &ASearchText) const
{
    return RecNosOf(SearchFields(FMasterList, FMasterSearchFields, ASearchText));
}

// Returns each master once: first the hits in the master's own fields, then, in table order,
// masters reached through detail hits. If the master search gives records 3 and 1 and the details
// lead to 1 and 2, the result is 3, 1, 2.
std::vector<qint32> TMasterRelation::SearchAcrossAll(const QString &ASearchText) const
{
    std::vector<qint32> result;
    const QString text = Rtl::Trim(ASearchText);
    if (text.isEmpty() || !FMasterList)
        return result;
    QSet<qint32> added;
    const auto add = [&](qint32 ARecNo) {
        if (!added.contains(ARecNo)) {
            added.insert(ARecNo);
            result.push_back(ARecNo);
        }
    };
    // Keys by the master field each detail links to: details may link through different fields.
    QHash<QString, QSet<qint64>> keysByField;
    for (const TDetailRelation *detail : FDetails) {
        if (detail->DetailSearchFields().isEmpty())
            continue;
        // Lower-casing merges details whose master field differs only in case: keys 5 and 7 under
        // "Id" and 7 and 9 under "ID" become one set of 5, 7 and 9. The field is later read by
        // this lower-cased name, so field lookup must ignore case.
        for (const qint64 key : detail->FindMasterKeysByDetailSearch(text))
            keysByField[Rtl::AnsiLowerCase(detail->MasterKeyField())].insert(key);
    }
    if (!FMasterSearchFields.isEmpty())
        for (const qint32 recNo : SearchInMaster(text))
            add(recNo);
    if (keysByField.isEmpty())
        return result;
    const Threading::TReadGuard read(FMasterList->Lock());
    for (const TkvtDataRecord *record : FMasterList->GetAll()) {
        for (auto it = keysByField.cbegin(); it != keysByField.cend(); ++it) {
            const qint64 key = record->GetInt64(it.key(), 0);
            if (key > 0 && it.value().contains(key)) {
                add(record->RecNo());
                // One matching key field is enough to include the record.
                break;
            }
        }
    }
    return result;
}

std::vector<TkvtDataRecord *> TMasterRelation::SearchAcrossAllRecords(const QString &ASearchText) const
{
    std::vector<TkvtDataRecord *> result;
    // SearchAcrossAll returns nothing without a master table, so FMasterList is not dereferenced
    // when null.
    for (const qint32 recNo : SearchAcrossAll(ASearchText))
        if (TkvtDataRecord *record = FMasterList->FindByRecNo(recNo))
            result.push_back(record);
    return result;
}

// ---- Search ----

void TkvtRelationSearch::Execute(const QString &ASearchText)
{
    FLastSearchText = Rtl::Trim(ASearchText);
    if (FLastSearchText.isEmpty()) {
        Clear();
        return;
    }
    if (FLastSearchText.size() < FMinSearchLength)
        return;
    FLastMasterRecNos = FOwner->SearchAcrossAll(FLastSearchText);
    FLastDetailRecNos.clear();
    for (int i = 0; i < FOwner->DetailCount(); ++i) {
        const TDetailRelation *detail = FOwner->Details(i);
        // A detail without search fields still gets an empty entry, so that positions here match
        // the detail indexes of the owner.
        FLastDetailRecNos.push_back(detail->DetailSearchFields().isEmpty()
                                        ? std::vector<qint32>()
                                        : RecNosOf(detail->SearchInDetail(FLastSearchText)));
    }
    if (FOnSearch)
        FOnSearch(this, FLastSearchText, FLastMasterRecNos, FLastDetailRecNos);
}

void TkvtRelationSearch::Clear()
{
    FLastSearchText.clear();
    FLastMasterRecNos.clear();
    FLastDetailRecNos.clear();
    if (FOnClear)
        FOnClear(this);
}

// Runs the search again with the last text instead of resolving the stored numbers, so it reflects
// the present data and can differ from FoundDetailCount.
std::vector<TkvtDataRecord *> TkvtRelationSearch::GetLastDetailRecords(int ADetailIndex) const
{
    if (!IsActive() || ADetailIndex < 0 || ADetailIndex >= FOwner->DetailCount())
        return {};
    return FOwner->Details(ADetailIndex)->SearchInDetail(FLastSearchText);
}

int TkvtRelationSearch::FoundDetailCount(int ADetailIndex) const
{
    // Checked against the stored results rather than the owner's detail count, as details may have
    // been added since the last search.
    if (ADetailIndex < 0 || size_t(ADetailIndex) >= FLastDetailRecNos.size())
        return 0;
    return int(FLastDetailRecNos[size_t(ADetailIndex)].size());
}

// ---- A table's relations ----

TkvtDataListRelations::~TkvtDataListRelations() { ClearAll(); }

// Created on first use and owned here; the pointer is valid until ClearAll or destruction.
TMasterRelation *TkvtDataListRelations::AsMaster()
{
    if (!FMasterRelation)
        FMasterRelation = std::make_unique<TMasterRelation>(FDataList);
    return FMasterRelation.get();
}

TDetailRelation *TkvtDataListRelations::AsDetail()
{
    if (!FDetailRelation)
        FDetailRelation = std::make_unique<TDetailRelation>(FDataList);
    return FDetailRelation.get();
}

// Asking for AsMaster does not make a table a master; it needs at least one detail. Neither this
// check nor IsDetail creates a relation.
bool TkvtDataListRelations::IsMaster() const { return FMasterRelation && FMasterRelation->DetailCount() > 0; }

bool TkvtDataListRelations::IsDetail() const { return FDetailRelation && FDetailRelation->IsLinked(); }

// Destroying the master side unlinks its details, and destroying the detail side removes it from
// its master, so other tables keep no pointer to either.
void TkvtDataListRelations::ClearAll()
{
    FMasterRelation.reset();
    FDetailRelation.reset();
}

// AddDetail uses the result without a null check and counts on getting the same object for the
// same table, since that is how an earlier link is found.
TkvtDataListRelations *GetDataListRelations(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListRelations>().Get(ADataList); }
