#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;
namespace Json {
class Value;
}

// The batch save: every pending insert, update and delete of a group of related tables written as
// one text for SP_WO_BATCH_SAVE, which stores it in one transaction and answers with the server
// ids of the inserted rows. The service section's two template hierarchies, the order tab and the
// tasks frame all write and read it here. Main thread only.
//
// The text is lines ended by CR LF: "B|<batch id>" first, then
//   I|<table>|<id>|<parent id>|<fields>,  U|<table>|<id>|<fields>,  D|<table>|<id>
// with <fields> = NAME=value items joined by ";". Values: "#NULL#", integers, floats in the
// invariant general form, "#TRUE#"/"#FALSE#", "#DT#yyyy-mm-dd[ hh:nn:ss]", and texts whose "#",
// ";", "|", CR LF, LF and CR are written "#HS#", "#SC#", "#PP#", "#CRLF#", "#LF#", "#CR#".

// One table of a batch. A definition without a list is skipped.
struct TBatchTableDef {
    TkvtDataList *DataList = nullptr;
    QString SQLTableName;
    // Never written besides RID, ID and PARENT_ID; compared without case.
    QStringList ExcludedFields;
};

// Temporary id of an inserted row to its server id.
using TBatchIdMap = QHash<qint64, qint64>;
using TBatchCompleteProc = std::function<void(bool ASuccess, const QString &AError, TBatchIdMap AIdMap)>;

// Where the writers differ: the hierarchies write the cells as they are; the order tab and the
// tasks frame fill required fields and name an empty answer; the tasks frame writes no "#NULL#".
struct TBatchWriteOptions {
    // A null in a field the table's definitions mark Required is written as its fallback.
    bool RequiredFallback = false;
    // A field cleared in an update is written "#NULL#"; else it is left out.
    bool NullsInUpdates = true;
    // The error for an "OK"-less empty result; empty: "Сервер: " and the (empty) line.
    QString EmptyResultText;
};

inline const QString kBatchSaveSQL = QStringLiteral("SELECT O_RESULT FROM SP_WO_BATCH_SAVE(?)");
inline const QString kNoServerReply = QStringLiteral("Нет ответа от сервера");
inline const QString kEmptyBatchResult = QStringLiteral("Пустой ответ от SP_WO_BATCH_SAVE");

// A written batch: the text, its id and the rows it covers with their cells at writing time, so
// that the answer accepts only what was sent.
class TBatchText {
public:
    // A row tracked when the text was written.
    struct TRow {
        qint32 RecNo = 0;
        TRecordStatus Status = TRecordStatus::rsUnchanged;
        std::vector<TFieldValue> Cells;
    };
    struct TTable {
        TkvtDataList *DataList = nullptr;
        std::vector<TRow> Rows;
    };
    // The row a line of the text was written of.
    struct TLine {
        TkvtDataList *DataList = nullptr;
        qint32 RecNo = 0;
        TRecordStatus Status = TRecordStatus::rsUnchanged;
    };

    const QString &Text() const { return FText; }
    const QString &BatchId() const { return FBatchId; }
    // No line to send.
    bool IsEmpty() const { return FLineCount == 0; }
    int LineCount() const { return FLineCount; }
    const std::vector<TTable> &Tables() const { return FTables; }
    // The row of the line the server numbers ANumber (the id line is 1); nullptr for another.
    const TLine *LineAt(int ANumber) const;

private:
    friend TBatchText BuildBatchText(const std::vector<TBatchTableDef> &, const TBatchWriteOptions &, const QString &);
    QString FText;
    QString FBatchId;
    int FLineCount = 0;
    std::vector<TTable> FTables;
    std::vector<TLine> FLines;
};

TBatchTableDef MakeBatchDef(TkvtDataList *ADL, const QString &ASQL, const QStringList &AExcl = {});
// True for RID, ID and PARENT_ID in any case and for the definition's excluded fields.
bool IsBatchFieldExcluded(const TBatchTableDef &ADef, const QString &AFieldName);
QString EncodeBatchValue(const TFieldValue &AValue);
// ";"-joined NAME=value items of the given fields (lower- or upper-case names).
QString BuildBatchFieldList(const TkvtDataRecord *ARecord, const TBatchTableDef &ADef, const QStringList &AFieldNames,
                            bool AIncludeNulls, const TBatchWriteOptions &AOptions = {});
// Inserts parents first in creation order, updates of rows with server ids, deletes children
// first. ABatchId (a fresh one when empty) heads a text that has lines. Raises Rtl::Exception for
// a table or field name that is not a plain identifier: the line format has no room for others.
TBatchText BuildBatchText(const std::vector<TBatchTableDef> &ATables, const TBatchWriteOptions &AOptions = {},
                          const QString &ABatchId = QString());

// What an answer said. Settled is false only for a transport error: the batch may have been
// stored, so it is sent again under its id.
struct TBatchOutcome {
    bool Settled = false;
    bool Success = false;
    QString Error;
    TBatchIdMap IdMap;
};

// Reads the answer; on "OK" gives the inserted rows their server ids (ID and PARENT_ID in every
// list of the batch) and accepts each written row whose cells still equal what was sent; a row
// edited since stays tracked with those edits. On a failure nothing changes. Never raises.
TBatchOutcome ApplyBatchReply(const Json::Value *AReply, const QString &ATransportError, const TBatchText &ASent,
                              const TBatchWriteOptions &AOptions = {});
// The first part of the answer's O_RESULT is "OK".
bool BatchReplyIsOk(const Json::Value *AReply);
// The title of the toast for a failed answer: "Ошибка" when the server refused or answered
// nothing, "Ошибка сохранения" otherwise.
QString BatchFailureTitle(const TBatchOutcome &AOutcome);

// One writer's batches: at most one in flight, and a batch whose answer was lost stays pending and
// goes first, with the same text and id, on the next save.
class TBatchSaver {
public:
    using TOnResult = std::function<void(const Json::Value *AReply, const QString &AError)>;
    // Sends the text as the parameter of kBatchSaveSQL; AOnResult runs later on the main thread.
    using TSendProc = std::function<void(const QString &AText, TOnResult AOnResult)>;

    explicit TBatchSaver(TSendProc ASend, TBatchWriteOptions AOptions = {});
    ~TBatchSaver();
    TBatchSaver(const TBatchSaver &) = delete;
    TBatchSaver &operator=(const TBatchSaver &) = delete;

    bool InFlight() const { return FInFlight; }
    bool HasPending() const { return FPending != nullptr; }

    // Returns false and does nothing while a batch is in flight. Otherwise sends a pending batch
    // first, then the tables' changes; AOnComplete gets the outcome of the whole save once (at
    // once when there is nothing to send). A text that cannot be written fails the save.
    bool Save(std::vector<TBatchTableDef> ATables, TBatchCompleteProc AOnComplete);

private:
    void SendNext(TBatchIdMap AMapSoFar);
    void Finish(bool ASuccess, const QString &AError, TBatchIdMap AMap);

    TSendProc FSend;
    TBatchWriteOptions FOptions;
    bool FInFlight = false;
    std::unique_ptr<TBatchText> FPending;
    std::vector<TBatchTableDef> FTables;
    TBatchCompleteProc FOnComplete;
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
