#pragma once

#include "Platform/DataServer/DataServer.Database.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// SP_WO_BATCH_SAVE: the text of inserts, updates and deletes that the order tab, the tasks frame
// and the two template hierarchies of the service section save in one call, run by the server in
// one transaction with prepared statements.
//
// The text is lines ended by CR LF: an optional first line "B|<batch id>", then
//   I|<table>|<id>|<parent id>|<fields>    insert; a negative id is temporary
//   U|<table>|<id>|<fields>                update
//   D|<table>|<id>                         delete
// <fields> is "NAME=value" items joined by ";". A value is "#NULL#", "#TRUE#", "#FALSE#",
// "#DT#yyyy-mm-dd[ hh:nn:ss]" or a text whose "#", ";", "|", CR LF, LF and CR are written
// "#HS#", "#SC#", "#PP#", "#CRLF#", "#LF#" and "#CR#". Numbers are texts with "." (a numeric
// column also takes a decimal comma) and "E" exponents.
//
// The answer is "OK|<inserts>|<updates>|<deletes>|<old>=<new>;..." with the server id of every
// inserted row.
namespace DataServer {

// Longest batch-id text, as for api/batch.
inline constexpr qsizetype kMaxBatchSaveIdLength = 200;

struct TBatchValue {
    enum class TKind { Null, Bool, DateTime, Text };
    TKind Kind = TKind::Null;
    bool Bool = false;
    // The date-time or the decoded text.
    QString Text;
};

struct TBatchLine {
    enum class TKind { Insert, Update, Delete };
    TKind Kind = TKind::Insert;
    // 1-based line of the text.
    int Number = 0;
    QString Table;
    qint64 Id = 0;
    qint64 ParentId = 0;
    // Upper-case names in the order written.
    QList<std::pair<QString, TBatchValue>> Fields;
};

struct TBatchText {
    // Empty without a "B|" line.
    QString BatchId;
    QList<TBatchLine> Lines;
};

// The escapes of a text undone in one pass from left to right; any other "#" stays as it is.
QString DecodeBatchText(QStringView text);
TBatchValue DecodeBatchValue(QStringView text);

// The lines of a batch text, or none with the reason and its line in error.
std::optional<TBatchText> ParseBatchText(const QString &text, QString &error);

// The tables a batch may write: the additional works and production templates hierarchies and
// the ten work-order tables.
bool IsBatchSaveTable(const QString &table);

// Runs the lines in order in one transaction of the user and returns the answer line. A table
// outside IsBatchSaveTable, a column the table does not have (or ID), a value its column cannot
// take or an engine failure raises EStatementError naming the line; nothing of the batch stays.
// Inserts take the tables' sequence ids; a negative parent id that an earlier insert line carried
// becomes that row's new id. Updates and deletes of rows that are not there change nothing.
// beforeCommit (when given) runs last in the transaction with the answer; raising rolls back.
QString RunBatchSave(TDatabase &database, const TUserContext &user, const TBatchText &batch,
                     const std::function<void(TBatchTransaction &transaction, const QString &answer)> &beforeCommit = {});

} // namespace DataServer
