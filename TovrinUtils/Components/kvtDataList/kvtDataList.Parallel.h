#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;

// Read-only work over all records of one table on the default thread pool: the records are
// split into contiguous ranges, one task per range, and the partial results are merged in range
// order. The calling thread holds the table's read lock for the whole operation; the closures run
// concurrently on pool threads, must not change the table and must not take its lock.

struct TParallelOptions {
    qint32 MaxDegreeOfParallelism = 0;   // 0 or less: as many as processors
    qint32 MinRecordsPerThread = 1000;   // 0 or less: no minimum
    bool UseThreadPool = true;           // kept for callers; the default pool is always used

    static TParallelOptions Default();
    static TParallelOptions SingleThread();
    static TParallelOptions MaxParallel();
};

struct TParallelStats {
    qint32 TotalRecords = 0;
    qint32 ThreadsUsed = 0;
    qint64 ElapsedMs = 0;
    double RecordsPerSecond = 0.0;

    void Reset();
    // Records per second from the elapsed time; the record count itself when no time passed.
    void Calculate(qint32 ARecordCount, qint64 AElapsedMs, qint32 AThreads);
};

// Positions [Start, Start + Count) of the table's records in list order.
struct TParallelRange {
    qint32 Start = 0;
    qint32 Count = 0;

    friend bool operator==(const TParallelRange &, const TParallelRange &) = default;
};

// The ranges of ARecordCount (> 0) records: at most as many as processors, lowered by
// MaxDegreeOfParallelism, at least MinRecordsPerThread records each where that allows more than
// one; the first ranges take one record more. Ranges may be empty when there are more ranges than
// records. No records give no range.
std::vector<TParallelRange> SplitIntoRanges(qint32 ARecordCount, const TParallelOptions &AOptions,
                                            qint32 AProcessorCount);

using TParallelPredicate = std::function<bool(TkvtDataRecord *ARecord)>;
using TParallelSelector = std::function<double(TkvtDataRecord *ARecord)>;
using TParallelProc = std::function<void(TkvtDataRecord *ARecord)>;
// APosition counts from 0 in list order.
using TParallelIndexedProc = std::function<void(TkvtDataRecord *ARecord, qint32 APosition)>;

// What the plain ForEach raises once every record has run, when the procedure failed for some:
// one text "Record <position>: <message>" per failed record, in list order.
class EParallelForEachError : public EkvtDataList {
public:
    explicit EParallelForEachError(const QStringList &AErrors);

    const QStringList &Errors() const { return FErrors; }

private:
    QStringList FErrors;
};

class TkvtDataListParallel {
public:
    explicit TkvtDataListParallel(TkvtDataList *ADataList);
    TkvtDataListParallel(const TkvtDataListParallel &) = delete;
    TkvtDataListParallel &operator=(const TkvtDataListParallel &) = delete;

    TkvtDataList *DataList() const { return FDataList; }
    const TParallelOptions &Options() const { return FOptions; }
    void SetOptions(const TParallelOptions &AValue) { FOptions = AValue; }
    // Of the last operation that finished normally.
    const TParallelStats &LastStats() const { return FLastStats; }

    // The matching records in list order.
    std::vector<TkvtDataRecord *> Filter(const TParallelPredicate &APredicate);
    // Every record runs even when the procedure fails for some; afterwards the failures are
    // raised together as EParallelForEachError (LastStats counts the run).
    void ForEach(const TParallelProc &AProc);
    // The first failure stops the loop and reaches the caller.
    void ForEach(const TParallelIndexedProc &AProc);
    // A match that some task found first; with several ranges not necessarily the first in list
    // order. Nil when none matches.
    TkvtDataRecord *FindFirst(const TParallelPredicate &APredicate);
    bool All(const TParallelPredicate &APredicate);   // true for an empty table
    bool Any(const TParallelPredicate &APredicate);
    qint32 Count(const TParallelPredicate &APredicate);
    double Sum(const TParallelSelector &ASelector);
    // The largest double for an empty table.
    double Min(const TParallelSelector &ASelector);
    // Minus the largest double for an empty table.
    double Max(const TParallelSelector &ASelector);
    // 0 for an empty table.
    double Average(const TParallelSelector &ASelector);

private:
    using TOperation = std::function<void(const std::vector<TkvtDataRecord *> &ARecords,
                                          const std::vector<TParallelRange> &ARanges)>;
    // The frame of every operation: read lock, the records as they are now, their ranges, the
    // operation (which runs the loop and merges), statistics. An empty table skips the operation.
    void Run(const TOperation &AOperation);

    TkvtDataList *FDataList;
    TParallelOptions FOptions = TParallelOptions::Default();
    TParallelStats FLastStats;
};

// The table's object, made on first use; lookups are serialised by the registry's lock, so any
// thread may ask. A nil table is not rejected.
TkvtDataListParallel *GetDataListParallel(TkvtDataList *ADataList);
