#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

// Private helpers shared by the table's source files.

// One field read for many records: the name is resolved to a column once, and only a name that
// is no column of the table, or a virtual field (which GetField reads first), goes through
// GetField. Valid while the table's columns keep their
// indexes, that is under the table's lock or on the thread that owns the table.
class TkvtDataList::TFieldReader {
public:
    TFieldReader(const TkvtDataList &ATable, const QString &AName)
        : FName(AName), FColumn(ATable.IsVirtualField(AName) ? -1 : ATable.FindColumn(AName))
    {
    }

    bool ByColumn() const { return FColumn >= 0; }
    int Column() const { return FColumn; }
    // ByColumn only.
    TFieldValue Cell(const TkvtDataRecord &ARecord) const
    {
        Q_ASSERT(FColumn >= 0);
        return ARecord.Cell(FColumn);
    }
    TFieldValue Read(const TkvtDataRecord &ARecord) const
    {
        return FColumn >= 0 ? ARecord.Cell(FColumn) : ARecord.GetField(FName);
    }

private:
    QString FName;
    int FColumn;
};

// A batch insert on a table, ended also when the work fails. Its end maps the RecNos that
// records were given afresh.
class TkvtBatchInsertScope {
public:
    explicit TkvtBatchInsertScope(TkvtDataList &ATable) : FTable(ATable) { FTable.BeginBatchInsert(); }
    ~TkvtBatchInsertScope() { FTable.EndBatchInsert(); }
    TkvtBatchInsertScope(const TkvtBatchInsertScope &) = delete;
    TkvtBatchInsertScope &operator=(const TkvtBatchInsertScope &) = delete;

private:
    TkvtDataList &FTable;
};
