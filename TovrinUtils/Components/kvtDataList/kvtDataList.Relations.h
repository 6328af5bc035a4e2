#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
class TDetailRelation;
class TMasterRelation;
class TkvtRelationSearch;

// Master and detail tables: a master keeps a current record and hands it to its details, each of
// which selects its records whose key equals the master's key. Deletion cascades one level where
// asked; text searches map detail hits back to master records. The relations do not listen to
// the tables: the master moves only through these operations.

// AFilterExpression is offered for reading and changing; the selection is by key equality.
using TDetailFilterEvent =
    std::function<void(TDetailRelation *Sender, TkvtDataRecord *AMasterRecord, QString &AFilterExpression)>;
using TDetailChangeEvent = std::function<void(TDetailRelation *Sender, TkvtDataList *ADetailList,
                                              const std::vector<TkvtDataRecord *> &ADetailRecords)>;
using TMasterChangeEvent =
    std::function<void(TMasterRelation *Sender, TkvtDataRecord *AOldMasterRecord, TkvtDataRecord *ANewMasterRecord)>;
using TRelationSearchResultEvent =
    std::function<void(TkvtRelationSearch *Sender, const QString &ASearchText, const std::vector<qint32> &AMasterRecNos,
                       const std::vector<std::vector<qint32>> &ADetailRecNos)>;
using TRelationSearchNotifyEvent = std::function<void(TkvtRelationSearch *Sender)>;

// The link of one detail table to its master. A relation listed by a master relation leaves that
// list when it is unlinked, relinked to another master table, or destroyed, so a master never
// tells a relation that is gone or belongs elsewhere.
class TDetailRelation {
public:
    explicit TDetailRelation(TkvtDataList *ADetailList);
    TDetailRelation(const TDetailRelation &) = delete;
    TDetailRelation &operator=(const TDetailRelation &) = delete;
    ~TDetailRelation();

    TkvtDataList *DetailList() const { return FDetailList; }
    TkvtDataList *MasterList() const { return FMasterList; }
    const QString &MasterKeyField() const { return FMasterKeyField; }
    const QString &DetailKeyField() const { return FDetailKeyField; }
    const QStringList &DetailSearchFields() const { return FDetailSearchFields; }
    qint32 CurrentMasterRecNo() const { return FCurrentMasterRecNo; }
    bool AutoFilter() const { return FAutoFilter; }
    void SetAutoFilter(bool AValue) { FAutoFilter = AValue; }
    bool CascadeDelete() const { return FCascadeDelete; }
    void SetCascadeDelete(bool AValue) { FCascadeDelete = AValue; }
    const TDetailFilterEvent &OnBeforeFilter() const { return FOnBeforeFilter; }
    void SetOnBeforeFilter(TDetailFilterEvent AValue) { FOnBeforeFilter = std::move(AValue); }
    const TDetailChangeEvent &OnAfterFilter() const { return FOnAfterFilter; }
    void SetOnAfterFilter(TDetailChangeEvent AValue) { FOnAfterFilter = std::move(AValue); }
    // A master table and both key fields are set.
    bool IsLinked() const;
    TkvtDataRecord *CurrentMasterRecord() const;

    // EkvtDataList "Master list cannot be nil", "Master key field cannot be empty" or "Detail key
    // field cannot be empty", in that order, changing nothing.
    void LinkTo(TkvtDataList *AMasterList, const QString &AMasterKeyField, const QString &ADetailKeyField);
    void Unlink();
    // Nil sets no master and announces nothing.
    void SetMasterRecord(TkvtDataRecord *AMasterRecord);
    // With AutoFilter, a RecNo other than the current one selects and announces (OnAfterFilter).
    void SetMasterRecord(qint32 AMasterRecNo);
    // The master record whose key equals AKeyValue, or no master (silently) when none does.
    void SetMasterByKey(const TFieldValue &AKeyValue);
    std::vector<TkvtDataRecord *> GetDetailRecords() const;
    int GetDetailCount() const;
    // A new detail record holding the current master's key when there is one.
    TkvtDataRecord *AddDetail();

    void SetSearchFields(const QStringList &AFields) { FDetailSearchFields = AFields; }
    // The full-text filter over the search fields; no particular order.
    std::vector<TkvtDataRecord *> SearchInDetail(const QString &ASearchText) const;
    // The hits' keys above 0, each once, in order of first appearance.
    std::vector<qint64> FindMasterKeysByDetailSearch(const QString &ASearchText) const;
    std::vector<TkvtDataRecord *> FindMasterRecordsByDetailSearch(const QString &ASearchText) const;

private:
    friend class TMasterRelation;

    // Leaves the master relation that lists it, if any.
    void LeaveMaster();

    TkvtDataList *FDetailList;
    TkvtDataList *FMasterList = nullptr;
    TMasterRelation *FMaster = nullptr;   // the master relation listing this one
    QString FMasterKeyField;
    QString FDetailKeyField;
    QStringList FDetailSearchFields;
    qint32 FCurrentMasterRecNo = 0;
    bool FAutoFilter = true;
    bool FCascadeDelete = false;
    TDetailFilterEvent FOnBeforeFilter;
    TDetailChangeEvent FOnAfterFilter;
};

// A master table with its details. The details belong to their own tables' relations objects.
class TMasterRelation {
public:
    explicit TMasterRelation(TkvtDataList *AMasterList);
    TMasterRelation(const TMasterRelation &) = delete;
    TMasterRelation &operator=(const TMasterRelation &) = delete;
    ~TMasterRelation();

    TkvtDataList *MasterList() const { return FMasterList; }
    int DetailCount() const { return int(FDetails.size()); }
    // Rtl::EArgumentOutOfRangeException outside 0..DetailCount-1.
    TDetailRelation *Details(int AIndex) const;
    const QStringList &MasterSearchFields() const { return FMasterSearchFields; }
    // From the first AddDetail that finds it empty.
    const QString &MasterKeyField() const { return FMasterKeyField; }
    qint32 CurrentRecNo() const { return FCurrentRecNo; }
    TkvtDataRecord *CurrentRecord() const;
    // Made on first use.
    TkvtRelationSearch *Search();
    const TMasterChangeEvent &OnMasterChange() const { return FOnMasterChange; }
    void SetOnMasterChange(TMasterChangeEvent AValue) { FOnMasterChange = std::move(AValue); }

    // Links the detail table's own detail relation here (taking it from another master) and
    // hands it the current record. EkvtDataList as LinkTo; "Detail list cannot be nil".
    TDetailRelation *AddDetail(TkvtDataList *ADetailList, const QString &AMasterKeyField,
                               const QString &ADetailKeyField);
    void RemoveDetail(TkvtDataList *ADetailList);
    void ClearDetails();

    // Nil is RecNo 0. A new RecNo is handed to every detail, then OnMasterChange follows.
    void SetCurrentRecord(TkvtDataRecord *ARecord);
    void SetCurrentRecord(qint32 ARecNo);
    // In list order, under the master's read lock while the details are told.
    void First();
    void Last();
    // No move without a current record or at the end.
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    // Hands the current RecNo to every detail again: a detail that has it already stays silent.
    void RefreshAllDetails();
    // Deletes the details' records of that master where CascadeDelete is on, then the master
    // record; deleting the current record moves to the first.
    void DeleteWithDetails(qint32 ARecNo);
    void DeleteCurrentWithDetails();

    void SetSearchFields(const QStringList &AFields) { FMasterSearchFields = AFields; }
    std::vector<qint32> SearchInMaster(const QString &ASearchText) const;
    // Master RecNos found directly or through a detail's hits, each once.
    std::vector<qint32> SearchAcrossAll(const QString &ASearchText) const;
    std::vector<TkvtDataRecord *> SearchAcrossAllRecords(const QString &ASearchText) const;

private:
    friend class TDetailRelation;

    // The current record's position among ARecords, -1 when it is not there.
    qsizetype CurrentPosition(const std::vector<TkvtDataRecord *> &ARecords) const;

    TkvtDataList *FMasterList;
    std::vector<TDetailRelation *> FDetails;
    QStringList FMasterSearchFields;
    QString FMasterKeyField;
    qint32 FCurrentRecNo = 0;
    std::unique_ptr<TkvtRelationSearch> FSearch;
    TMasterChangeEvent FOnMasterChange;
};

// The last search across a master and its details.
class TkvtRelationSearch {
public:
    explicit TkvtRelationSearch(TMasterRelation *AOwner) : FOwner(AOwner) {}
    TkvtRelationSearch(const TkvtRelationSearch &) = delete;
    TkvtRelationSearch &operator=(const TkvtRelationSearch &) = delete;

    const QString &LastSearchText() const { return FLastSearchText; }
    int MinSearchLength() const { return FMinSearchLength; }
    void SetMinSearchLength(int AValue) { FMinSearchLength = AValue; }
    const TRelationSearchResultEvent &OnSearch() const { return FOnSearch; }
    void SetOnSearch(TRelationSearchResultEvent AValue) { FOnSearch = std::move(AValue); }
    const TRelationSearchNotifyEvent &OnClear() const { return FOnClear; }
    void SetOnClear(TRelationSearchNotifyEvent AValue) { FOnClear = std::move(AValue); }

    // An empty text clears; a text shorter than MinSearchLength keeps the earlier results.
    void Execute(const QString &ASearchText);
    void Clear();
    const std::vector<qint32> &GetLastMasterRecNos() const { return FLastMasterRecNos; }
    // The detail's search run again with the last text; empty outside the details or when no
    // search is active.
    std::vector<TkvtDataRecord *> GetLastDetailRecords(int ADetailIndex) const;
    int FoundMasterCount() const { return int(FLastMasterRecNos.size()); }
    int FoundDetailCount(int ADetailIndex) const;
    bool IsActive() const { return !FLastSearchText.isEmpty(); }

private:
    TMasterRelation *FOwner;
    QString FLastSearchText;
    int FMinSearchLength = 2;
    std::vector<qint32> FLastMasterRecNos;
    std::vector<std::vector<qint32>> FLastDetailRecNos;
    TRelationSearchResultEvent FOnSearch;
    TRelationSearchNotifyEvent FOnClear;
};

// A table's master and detail relations, each made on first use.
class TkvtDataListRelations {
public:
    explicit TkvtDataListRelations(TkvtDataList *ADataList) : FDataList(ADataList) {}
    TkvtDataListRelations(const TkvtDataListRelations &) = delete;
    TkvtDataListRelations &operator=(const TkvtDataListRelations &) = delete;
    ~TkvtDataListRelations();

    TkvtDataList *DataList() const { return FDataList; }
    TMasterRelation *AsMaster();
    TDetailRelation *AsDetail();
    // A master relation listing at least one detail.
    bool IsMaster() const;
    // A linked detail relation.
    bool IsDetail() const;
    bool HasRelations() const { return IsMaster() || IsDetail(); }
    // Unlinks and destroys both relations.
    void ClearAll();

private:
    TkvtDataList *FDataList;
    std::unique_ptr<TMasterRelation> FMasterRelation;
    std::unique_ptr<TDetailRelation> FDetailRelation;
};

// The table's object, made on first use. A nil table is not rejected.
TkvtDataListRelations *GetDataListRelations(TkvtDataList *ADataList);
