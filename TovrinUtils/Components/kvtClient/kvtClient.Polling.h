#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QString>

#include <functional>

class TkvtDataList;
class TkvtDataRecord;

// Keeping in-memory tables in step with the data server's change log.

// The server's current row of a key, a record of some other table, or nullptr when the server
// has no such row. The merge only reads the rows it gets; it neither keeps nor frees them.
using TkvtDeltaRecordSource = std::function<const TkvtDataRecord *(qint64 ARecordID)>;

// Merges the changes another user made on the server into ADataList, finding rows by their
// AKeyFieldName cell. Rows with unsaved local edits win: a row the change tracker reports as
// inserted or modified, or a deleted row whose delete is not saved yet, is neither overwritten,
// re-added nor deleted. An updated row takes the server's value of every listed changed column
// the server row has, null values included; an insert, and an update without a list, take every
// server column. Rows are added and deleted with tracking off and merged rows are accepted, so
// the tracker does not report them as local changes. Runs under the table's write lock, calling
// ARecordSource under it, and notifies the table's observers once at the end. Errors of the table
// (a validation error of SetField) pass to the caller after the lock and tracking are restored;
// the items before the failing one stay merged and the observers are not notified. Does nothing
// without a table or a record source.
void ApplyDeltaToList(TkvtDataList *ADataList, const TkvtChangeDelta &ADelta, const QString &AKeyFieldName,
                      const TkvtDeltaRecordSource &ARecordSource);
