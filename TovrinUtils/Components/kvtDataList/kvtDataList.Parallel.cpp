/*
 * Runs a caller's closures over a table's records on several threads and merges what they return.
 * The public operations hand Run a lambda; Run takes the read lock, copies the record pointers,
 * splits them into ranges and calls the lambda, which starts one task per range through
 * ForEachRange. Tasks write to a slot of their own or go through an atomic or a mutex, and the
 * merging happens on the calling thread once the loop has ended. Results live in locals captured
 * by reference, so an empty table, for which Run skips the lambda, yields each operation's
 * starting value.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Parallel.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/Threading/Threading.Stopwatch.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// Starting value of Min and, negated, of Max. A range without records hands it on unchanged, and
// it cannot win the merge against a real finite value.
constexpr double kLargestDouble = std::numeric_limits<double>::max();

// Kept at 1 or more, so a platform that cannot tell its core count still gets one range.
qint32 ProcessorCount() { return std::max(1, QThread::idealThreadCount()); }

// One call of ABody per range, on the default pool and the calling thread.
void ForEachRange(const std::vector<TParallelRange> &ARanges, const std::function<void(qsizetype)> &ABody)
{
    // The upper bound is inclusive, hence the minus one: four ranges run the indexes 0 to 3.
    Threading::ParallelFor(0, qint64(ARanges.size()) - 1, [&ABody](qint64 AIndex) { ABody(qsizetype(AIndex)); });
}

// The RTL exception carries its message as a QString, so that is taken directly; the text of other
// exceptions is read from what() as UTF-8.
QString ExceptionText(const std::exception &AError)
{
    if (const auto *error = dynamic_cast<const Rtl::Exception *>(&AError))
        return error->Message();
    return QString::fromUtf8(AError.what());
}

// The summary line, then one line per failed record.
QString ForEachErrorText(const QStringList &AErrors)
{
    // Two failed records give "Parallel ForEach: 2 error(s)" followed by their two lines,
    // separated by CR LF.
    QStringList lines{Rtl::Format(QStringLiteral("Parallel ForEach: %d error(s)"), {AErrors.size()})};
    lines += AErrors;
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

// With a minimum of 1000 a table is split from 1001 records on: (1001 + 999) / 1000 is 2.
TParallelOptions TParallelOptions::Default() { return {0, 1000, true}; }

// The degree of 1 alone already limits the split to one range; the huge minimum leads to the same
// result.
TParallelOptions TParallelOptions::SingleThread() { return {1, std::numeric_limits<qint32>::max(), false}; }

// Splitting starts ten times earlier than with the default, at 101 records: (101 + 99) / 100 is 2.
TParallelOptions TParallelOptions::MaxParallel() { return {0, 100, true}; }

void TParallelStats::Reset() { *this = TParallelStats(); }

void TParallelStats::Calculate(qint32 ARecordCount, qint64 AElapsedMs, qint32 AThreads)
{
    TotalRecords = ARecordCount;
    ElapsedMs = AElapsedMs;
    ThreadsUsed = AThreads;
    // 5000 records in 20 ms give 250000 per second. The test for 0 ms avoids a division by zero on
    // runs shorter than the clock's resolution.
    RecordsPerSecond = AElapsedMs > 0 ? double(ARecordCount) * 1000.0 / double(AElapsedMs) : double(ARecordCount);
}

// Works on its arguments alone, without reading the machine's processor count, so the same input
// gives the same ranges anywhere. The ranges follow each other without gaps and their counts add
// up to ARecordCount; the merges that keep list order depend on this.
std::vector<TParallelRange> SplitIntoRanges(qint32 ARecordCount, const TParallelOptions &AOptions,
                                            qint32 AProcessorCount)
{
    if (ARecordCount <= 0)
        return {};
    qint64 processors = std::max<qint64>(1, AProcessorCount);
    if (AOptions.MaxDegreeOfParallelism > 0 && processors >= AOptions.MaxDegreeOfParallelism)
        processors = AOptions.MaxDegreeOfParallelism;
    // Division rounding up, done in 64 bits: with SingleThread's minimum of 2147483647 the sum
    // would overflow 32 bits. Without a minimum the processor limit alone decides.
    const qint64 wanted = AOptions.MinRecordsPerThread > 0
                              ? (qint64(ARecordCount) + AOptions.MinRecordsPerThread - 1) / AOptions.MinRecordsPerThread
                              : processors;
    const qint32 count = qint32(std::max<qint64>(1, std::min(processors, wanted)));

    // The remainder is spread one record at a time over the first ranges: 10 records in 4 ranges
    // have base 2 and rest 2, giving counts of 3, 3, 2, 2 and starts of 0, 3, 6, 8.
    const qint32 base = ARecordCount / count;
    const qint32 rest = ARecordCount % count;
    std::vector<TParallelRange> ranges(static_cast<size_t>(count));
    qint32 start = 0;
    for (qint32 i = 0; i < count; ++i) {
        ranges[size_t(i)] = {start, base + (i < rest ? 1 : 0)};
        start += ranges[size_t(i)].Count;
    }
    return ranges;
}

// The base class gets the joined text as its message, while FErrors keeps the single lines for
// callers that want to go through them.
EParallelForEachError::EParallelForEachError(const QStringList &AErrors)
    : EkvtDataList(ForEachErrorText(AErrors)), FErrors(AErrors)
{
}

TkvtDataListParallel::TkvtDataListParallel(TkvtDataList *ADataList) : FDataList(ADataList) {}

void TkvtDataListParallel::Run(const TOperation &AOperation)
{
    // Started before the lock is taken, so the measured time includes waiting for a writer to
    // finish.
    const Threading::TStopwatch stopwatch = Threading::TStopwatch::StartNew();
    const Threading::TReadGuard read(FDataList->Lock());
    // The closures work on this copy of the pointers. The records stay the table's own, and the
    // read lock held until Run returns keeps writers from removing them meanwhile.
    const std::vector<TkvtDataRecord *> records = FDataList->GetAll();
    if (records.empty()) {
        FLastStats.Calculate(0, stopwatch.ElapsedMilliseconds(), 1);
        return;
    }
    const std::vector<TParallelRange> ranges = SplitIntoRanges(qint32(records.size()), FOptions, ProcessorCount());
    AOperation(records, ranges);
    // Reached only when the operation returns normally; an exception from it leaves the statistics
    // of the previous run in place.
    FLastStats.Calculate(qint32(records.size()), stopwatch.ElapsedMilliseconds(), qint32(ranges.size()));
}

std::vector<TkvtDataRecord *> TkvtDataListParallel::Filter(const TParallelPredicate &APredicate)
{
    std::vector<TkvtDataRecord *> result;
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        // One buffer per range, each filled by a single task, so no lock is needed. Joining them
        // in range order restores list order, whichever task finished first.
        std::vector<std::vector<TkvtDataRecord *>> matches(ARanges.size());
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            std::vector<TkvtDataRecord *> &buffer = matches[size_t(AIndex)];
            buffer.reserve(size_t(range.Count));
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i)
                if (APredicate(ARecords[size_t(i)]))
                    buffer.push_back(ARecords[size_t(i)]);
        });
        // With a single range its buffer already is the answer and is moved out instead of copied.
        if (matches.size() == 1) {
            result = std::move(matches.front());
            return;
        }
        size_t total = 0;
        for (const auto &part : matches)
            total += part.size();
        result.reserve(total);
        for (const auto &part : matches)
            result.insert(result.end(), part.begin(), part.end());
    });
    return result;
}

void TkvtDataListParallel::ForEach(const TParallelProc &AProc)
{
    std::mutex errorsMutex;
    std::vector<std::pair<qint32, QString>> errors;
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i) {
                // The try sits inside the loop, so a failing record does not end its range.
                // Exceptions not derived from std::exception are not collected here.
                try {
                    AProc(ARecords[size_t(i)]);
                } catch (const std::exception &error) {
                    // Tasks share the error list, so appending needs the mutex; records that
                    // succeed do not touch it.
                    const std::lock_guard lock(errorsMutex);
                    errors.emplace_back(i, Rtl::Format(QStringLiteral("Record %d: %s"), {i, ExceptionText(error)}));
                }
            }
        });
    });
    if (errors.empty())
        return;
    // Tasks append in the order they fail, which differs from run to run; sorting by position
    // makes the text repeatable.
    std::sort(errors.begin(), errors.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
    QStringList texts;
    texts.reserve(qsizetype(errors.size()));
    for (auto &error : errors)
        texts.append(std::move(error.second));
    // Thrown after Run has returned, so the read lock is already released and the statistics are
    // written.
    throw EParallelForEachError(texts);
}

void TkvtDataListParallel::ForEach(const TParallelIndexedProc &AProc)
{
    // Nothing is caught here, unlike in the other overload, so an exception leaves the task's loop
    // at once and the rest of that range is not visited.
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i)
                AProc(ARecords[size_t(i)], i);
        });
    });
}

TkvtDataRecord *TkvtDataListParallel::FindFirst(const TParallelPredicate &APredicate)
{
    TkvtDataRecord *result = nullptr;
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        std::atomic<bool> found{false};
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i) {
                // Only a hint to stop early, so relaxed order is enough: a task that sees the flag
                // late merely tests a few more records.
                if (found.load(std::memory_order_relaxed))
                    return;
                TkvtDataRecord *record = ARecords[size_t(i)];
                if (!APredicate(record))
                    continue;
                bool expected = false;
                // Only the task that sets the flag writes the result; the loop's end publishes it.
                if (found.compare_exchange_strong(expected, true))
                    result = record;
                return;
            }
        });
    });
    return result;
}

bool TkvtDataListParallel::All(const TParallelPredicate &APredicate)
{
    // Several tasks may each add a failure before they notice one another, so the value can exceed
    // 1; only zero or not zero matters.
    std::atomic<qint32> failures{0};
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i) {
                if (failures.load(std::memory_order_relaxed) > 0)
                    return;
                if (!APredicate(ARecords[size_t(i)])) {
                    failures.fetch_add(1);
                    return;
                }
            }
        });
    });
    return failures.load() == 0;
}

// The order in which FindFirst's tasks win is irrelevant here, since only the existence of a match
// counts.
bool TkvtDataListParallel::Any(const TParallelPredicate &APredicate) { return FindFirst(APredicate) != nullptr; }

qint32 TkvtDataListParallel::Count(const TParallelPredicate &APredicate)
{
    qint32 result = 0;
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        // Each task counts in a local variable and stores it once at the end, so the threads do
        // not keep writing to neighbouring elements of this vector.
        std::vector<qint32> counts(ARanges.size(), 0);
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            qint32 count = 0;
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i)
                if (APredicate(ARecords[size_t(i)]))
                    ++count;
            counts[size_t(AIndex)] = count;
        });
        for (const qint32 count : counts)
            result += count;
    });
    return result;
}

double TkvtDataListParallel::Sum(const TParallelSelector &ASelector)
{
    double result = 0.0;
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        // Partial sums are added range by range. Floating-point addition depends on grouping, so
        // the last digits may change with the number of ranges, but not with the order in which
        // tasks finish.
        std::vector<double> sums(ARanges.size(), 0.0);
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            double sum = 0.0;
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i)
                sum += ASelector(ARecords[size_t(i)]);
            sums[size_t(AIndex)] = sum;
        });
        for (const double sum : sums)
            result += sum;
    });
    return result;
}

double TkvtDataListParallel::Min(const TParallelSelector &ASelector)
{
    double result = kLargestDouble;
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        std::vector<double> minima(ARanges.size(), kLargestDouble);
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            double minimum = kLargestDouble;
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i) {
                const double value = ASelector(ARecords[size_t(i)]);
                // A NaN compares false and is therefore skipped; if the selector returns nothing
                // but NaN, the result is the largest double, as for an empty table.
                if (value < minimum)
                    minimum = value;
            }
            minima[size_t(AIndex)] = minimum;
        });
        for (const double minimum : minima)
            if (minimum < result)
                result = minimum;
    });
    return result;
}

double TkvtDataListParallel::Max(const TParallelSelector &ASelector)
{
    double result = -kLargestDouble;
    Run([&](const std::vector<TkvtDataRecord *> &ARecords, const std::vector<TParallelRange> &ARanges) {
        std::vector<double> maxima(ARanges.size(), -kLargestDouble);
        ForEachRange(ARanges, [&](qsizetype AIndex) {
            const TParallelRange &range = ARanges[size_t(AIndex)];
            double maximum = -kLargestDouble;
            for (qint32 i = range.Start; i < range.Start + range.Count; ++i) {
                const double value = ASelector(ARecords[size_t(i)]);
                // NaN is skipped here as in Min, and a range that found nothing passes on minus
                // the largest double.
                if (value > maximum)
                    maximum = value;
            }
            maxima[size_t(AIndex)] = maximum;
        });
        for (const double maximum : maxima)
            if (maximum > result)
                result = maximum;
    });
    return result;
}

double TkvtDataListParallel::Average(const TParallelSelector &ASelector)
{
    const int count = FDataList->Count();
    // Avoids 0.0 / 0. Otherwise each record counts in the divisor, whatever value the selector
    // gave it.
    if (count == 0)
        return 0.0;
    return Sum(ASelector) / count;
}

TkvtDataListParallel *GetDataListParallel(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListParallel>().Get(ADataList); }
