#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Cells_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <span>
#include <vector>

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

// The stored cells of a table's columns for many records at a time, without a value or a text
// reference per cell: a column read in one pass stays in the cache, where reading record by
// record jumps between columns. The cells are those GetFieldByIndex reads. Valid under the
// tables' locks, or on the thread that owns them.
class TkvtCellAccess {
public:
    using TRawCell = TkvtCellStore::TRawCell;

    // Where the records' cells live in their table's store; -1 for a nil record.
    static std::vector<qint32> SlotsOf(std::span<const TkvtDataRecord *const> ARecords);
    // The slots of the table's records from list position AFrom on, as many as AOut holds; the
    // caller holds the read lock and stays inside the list.
    static void SlotsOf(const TkvtDataList &ATable, size_t AFrom, std::span<qint32> AOut);
    // The cells of column AColumn (negative: nulls) of the table's records at ASlots.
    static void Read(const TkvtDataList &ATable, int AColumn, std::span<const qint32> ASlots, TRawCell *AOut);
    static TRawCell Read(const TkvtDataRecord &ARecord, int AColumn);
    // The cells of ASource's records at ASourceSlots written into column AColumn of ATarget's
    // records at ATargetSlots, as SetFieldByIndex stores them; a source slot of -1 leaves its
    // target as it is.
    static void Copy(TkvtDataList &ATarget, int AColumn, std::span<const qint32> ATargetSlots,
                     const TkvtDataList &ASource, int ASourceColumn, std::span<const qint32> ASourceSlots);

    // Whether a SetField on the record would change nothing but its cell: the table validates,
    // tracks and indexes nothing, holds no events, no handler or observer hears of its writes, and
    // the record is in no update and has no change handler. A loader that finds so may store the
    // record's cells itself with Store and StoreText, which leave each cell as SetField would.
    static bool WritesOnlyCells(const TkvtDataRecord &ARecord);
    // Whether Add on the table would only append a record and SetField on it only change its
    // cell: besides the above, no defaults, no key numbered on add, no validation on add and no
    // handler of added records. A loader that finds so, and runs nothing else meanwhile, may add
    // records with AddRecords and write their cells with StoreLoaded.
    static bool AddsOnlyRecords(const TkvtDataList &ATable);
    // Room for ACount more records.
    static void Reserve(TkvtDataList &ATable, qint32 ACount);
    // ASlots.size() records appended; their slots in ASlots.
    static void AddRecords(TkvtDataList &ATable, std::span<qint32> ASlots);
    // Columns of loaded cells, on several threads with AParallel (TkvtCellStore::StoreLoadedColumns).
    static void StoreLoaded(TkvtDataList &ATable, std::span<const TkvtCellStore::TLoadedColumn> AParts,
                            bool AParallel);
    static void Store(TkvtDataRecord &ARecord, int AColumn, const TFieldValue &AValue);
    static void StoreText(TkvtDataRecord &ARecord, int AColumn, QStringView AText);
    // The writer's column, made when the table lacks it.
    static int Column(TkvtFieldWriter &AWriter);

private:
    // A write to any of the table's records changes only its cell, as far as the table goes.
    static bool TableWritesOnlyCells(const TkvtDataList &ATable);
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
