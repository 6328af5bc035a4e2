/*
 * Checks how a table is split into ranges, and that operations run over those ranges give what one
 * plain loop would give. The splitting function is tested alone with explicit processor counts, so
 * its results do not depend on the machine. The operations then run on tables whose V equals the
 * record's position, which lets each expected count, sum and order be worked out by arithmetic.
 * The remaining tests cover empty and small tables, exceptions thrown by closures, the read lock
 * afterwards, and the lookup of one parallel object per table.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Parallel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Min and Max of an empty table return the limits a search would start from: this value for Min,
// its negative for Max.
constexpr double kLargest = std::numeric_limits<double>::max();

// Records whose V holds 0 .. ACount-1 in list order.
std::unique_ptr<TkvtDataList> MakeTable(int ACount)
{
    auto table = std::make_unique<TkvtDataList>();
    // The column index is resolved once, so the loop can write cells by index without looking up
    // the name for each record.
    const int column = table->EnsureField(u"V"_s);
    table->BeginBatchInsert();
    for (int i = 0; i < ACount; ++i)
        table->AddFast()->SetFieldByIndex(column, qint64(i));
    table->EndBatchInsert();
    return table;
}

// Reads "v" although the column was created as "V": field names are matched without regard to
// case.
qint64 V(const TkvtDataRecord *ARecord) { return ARecord->GetInt64(u"v"_s); }

// Turns lengths into adjoining ranges, each starting where the previous one ended: {834, 833, 833}
// gives the starts 0, 834 and 1667.
std::vector<TParallelRange> Ranges(std::initializer_list<qint32> ACounts)
{
    std::vector<TParallelRange> result;
    qint32 start = 0;
    for (const qint32 count : ACounts) {
        result.push_back({start, count});
        start += count;
    }
    return result;
}

struct TSplitCase {
    const char *Name;
    qint32 Records;
    TParallelOptions Options;
    qint32 Processors;
    std::vector<TParallelRange> Expected;
};

TEST(ParallelTests, SplitIntoRanges_CountAndLengths)
{
    // Options are listed as degree limit, minimum records per range, and use of the thread pool.
    // The range count rounds up before the processors and the degree cap it: 2500 records at a
    // minimum of 1000 give 3 ranges, not 2, and since 2500 = 3 * 833 + 1 the first range takes the
    // extra record. A minimum of zero or less drops that bound, so 2 records on 4 processors yield
    // two empty ranges.
    const std::vector<TSplitCase> cases = {
        {"SmallTableIsOneRange", 10, TParallelOptions::Default(), 8, Ranges({10})},
        {"FirstRangesTakeTheRest", 2500, TParallelOptions::Default(), 8, Ranges({834, 833, 833})},
        {"ProcessorsBoundTheCount", 100000, TParallelOptions::Default(), 4, Ranges({25000, 25000, 25000, 25000})},
        {"NoMinimumGivesEmptyRanges", 2, {0, 0, true}, 4, Ranges({1, 1, 0, 0})},
        {"NegativeMinimumIsNoMinimum", 3, {0, -5, true}, 2, Ranges({2, 1})},
        {"DegreeLowersTheCount", 100000, {2, 1000, true}, 8, Ranges({50000, 50000})},
        {"DegreeNeverRaisesAboveProcessors", 100000, {16, 1000, true}, 4, Ranges({25000, 25000, 25000, 25000})},
        {"SingleThreadPreset", 1000000, TParallelOptions::SingleThread(), 8, Ranges({1000000})},
        {"MaxParallelPresetSplitsSmallerTables", 250, TParallelOptions::MaxParallel(), 8, Ranges({84, 83, 83})},
        {"ExactMultipleOfTheMinimum", 2000, TParallelOptions::Default(), 8, Ranges({1000, 1000})},
        {"NoRecordsNoRange", 0, TParallelOptions::Default(), 8, {}},
        {"NoProcessorCountsAsOne", 5000, TParallelOptions::Default(), 0, Ranges({5000})},
    };
    for (const TSplitCase &c : cases)
        EXPECT_EQ(SplitIntoRanges(c.Records, c.Options, c.Processors), c.Expected) << c.Name;
}

TEST(ParallelTests, Stats_CalculateAndReset)
{
    TParallelStats stats;
    stats.Calculate(1000, 500, 4);
    EXPECT_EQ(stats.TotalRecords, 1000);
    EXPECT_EQ(stats.ElapsedMs, 500);
    EXPECT_EQ(stats.ThreadsUsed, 4);
    EXPECT_DOUBLE_EQ(stats.RecordsPerSecond, 2000.0);
    // An elapsed time of 0 ms must not lead to a division by zero; the expected rate is then the
    // record count itself.
    stats.Calculate(1000, 0, 1);
    EXPECT_DOUBLE_EQ(stats.RecordsPerSecond, 1000.0);
    stats.Reset();
    EXPECT_EQ(stats.TotalRecords, 0);
    EXPECT_EQ(stats.ThreadsUsed, 0);
    EXPECT_DOUBLE_EQ(stats.RecordsPerSecond, 0.0);
}

// Every operation gives the single-range result whatever the split.
class ParallelByOptions : public ::testing::TestWithParam<std::pair<const char *, TParallelOptions>> {};

INSTANTIATE_TEST_SUITE_P(Options, ParallelByOptions,
                         ::testing::Values(std::pair{"Default", TParallelOptions::Default()},
                                           std::pair{"SingleThread", TParallelOptions::SingleThread()},
                                           std::pair{"MaxParallel", TParallelOptions::MaxParallel()},
                                           std::pair{"OneRecordPerRange", TParallelOptions{0, 1, true}}),
                         [](const auto &AInfo) { return std::string(AInfo.param.first); });

TEST_P(ParallelByOptions, Operations_MatchASingleLoop)
{
    // With a minimum of 1000 this gives at most 5 ranges. The value 4321 sought below lies far
    // from the start, so on a split table it falls outside the first range.
    constexpr int kCount = 5000;
    const auto table = MakeTable(kCount);
    TkvtDataListParallel parallel(table.get());
    parallel.SetOptions(GetParam().second);
    const auto multipleOf7 = [](TkvtDataRecord *ARecord) { return V(ARecord) % 7 == 0; };
    const auto value = [](TkvtDataRecord *ARecord) { return double(V(ARecord)); };

    const std::vector<TkvtDataRecord *> matches = parallel.Filter(multipleOf7);
    // The multiples of 7 from 0 to 4998 number 715, which is 5006 / 7 in integer division. Adding
    // 6 rounds up, because 0 counts as a multiple.
    ASSERT_EQ(matches.size(), size_t((kCount + 6) / 7));
    for (size_t i = 0; i < matches.size(); ++i)
        EXPECT_EQ(V(matches[i]), qint64(i) * 7) << "list order at " << i;
    EXPECT_EQ(parallel.LastStats().TotalRecords, kCount);
    // The range count depends on the processors of the machine running the test, so the
    // expectation is computed the same way instead of being fixed.
    EXPECT_EQ(parallel.LastStats().ThreadsUsed,
              qint32(SplitIntoRanges(kCount, GetParam().second, QThread::idealThreadCount()).size()));

    EXPECT_EQ(parallel.Count(multipleOf7), (kCount + 6) / 7);
    // The sum is 12497500. Partial sums are whole numbers far below 2^53, so a double holds them
    // exactly and the order in which ranges are added cannot change the result.
    EXPECT_DOUBLE_EQ(parallel.Sum(value), double(kCount) * (kCount - 1) / 2);
    EXPECT_DOUBLE_EQ(parallel.Average(value), double(kCount - 1) / 2);
    EXPECT_DOUBLE_EQ(parallel.Min(value), 0.0);
    EXPECT_DOUBLE_EQ(parallel.Max(value), double(kCount - 1));
    EXPECT_TRUE(parallel.All([](TkvtDataRecord *ARecord) { return V(ARecord) >= 0; }));
    EXPECT_FALSE(parallel.All([](TkvtDataRecord *ARecord) { return V(ARecord) != 4321; }));
    EXPECT_TRUE(parallel.Any([](TkvtDataRecord *ARecord) { return V(ARecord) == 4321; }));
    EXPECT_FALSE(parallel.Any([](TkvtDataRecord *ARecord) { return V(ARecord) == kCount; }));
    // Only a match is required here, not the earliest one in the list.
    TkvtDataRecord *found = parallel.FindFirst(multipleOf7);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(V(found) % 7, 0);
    EXPECT_EQ(parallel.FindFirst([](TkvtDataRecord *) { return false; }), nullptr);

    // Closures run on several threads at once, so the counters are atomic. One counter per
    // position can tell a skipped record from a repeated one, which a single total could not.
    std::vector<std::atomic<int>> visits(kCount);
    parallel.ForEach([&](TkvtDataRecord *ARecord, qint32 APosition) {
        // The position is the one in the whole list, not an offset within the range, which would
        // start again at 0 in each range.
        EXPECT_EQ(V(ARecord), APosition);
        visits[size_t(APosition)].fetch_add(1);
    });
    std::atomic<int> plainCalls{0};
    parallel.ForEach([&](TkvtDataRecord *) { plainCalls.fetch_add(1); });
    int once = 0;
    for (const auto &visit : visits)
        once += visit.load() == 1 ? 1 : 0;
    EXPECT_EQ(once, kCount);
    EXPECT_EQ(plainCalls.load(), kCount);
}

TEST(ParallelTests, EmptyTable_GivesEachOperationsEmptyValue)
{
    TkvtDataList table;
    TkvtDataListParallel parallel(&table);
    const auto any = [](TkvtDataRecord *) { return true; };
    const auto one = [](TkvtDataRecord *) { return 1.0; };
    EXPECT_TRUE(parallel.Filter(any).empty());
    EXPECT_EQ(parallel.Count(any), 0);
    EXPECT_EQ(parallel.FindFirst(any), nullptr);
    // The predicate is false for whatever it is given, so true can only come from there being no
    // record to refute it.
    EXPECT_TRUE(parallel.All([](TkvtDataRecord *) { return false; }));
    EXPECT_FALSE(parallel.Any(any));
    EXPECT_EQ(parallel.Sum(one), 0.0);
    EXPECT_EQ(parallel.Min(one), kLargest);
    EXPECT_EQ(parallel.Max(one), -kLargest);
    EXPECT_EQ(parallel.Average(one), 0.0);
    EXPECT_EQ(parallel.LastStats().TotalRecords, 0);
    EXPECT_EQ(parallel.LastStats().ThreadsUsed, 1);
}

TEST(ParallelTests, SmallTable_RunsAsOneRangeAndSeesNewRecords)
{
    const auto table = MakeTable(10);
    TkvtDataListParallel parallel(table.get());
    const auto any = [](TkvtDataRecord *) { return true; };
    EXPECT_EQ(parallel.Count(any), 10);
    EXPECT_EQ(parallel.LastStats().ThreadsUsed, 1);
    // The parallel object reads the table anew on each call. The added record has no V, which does
    // not matter because this predicate ignores its argument.
    table->Add();
    EXPECT_EQ(parallel.Count(any), 11);
    EXPECT_EQ(parallel.LastStats().TotalRecords, 11);
}

TEST(ParallelTests, ClosureError_ReachesCallerLockReleasedStatsKept)
{
    const auto table = MakeTable(3000);
    TkvtDataListParallel parallel(table.get());
    parallel.SetOptions(TParallelOptions::MaxParallel());
    parallel.Count([](TkvtDataRecord *) { return true; });
    const TParallelStats before = parallel.LastStats();

    // Returns true for the other records, so All cannot stop early on a false before it reaches
    // the failing one. The inner closure copies AValue, since the parameter is gone by the time it
    // runs.
    const auto failAt = [](qint64 AValue) {
        return [AValue](TkvtDataRecord *ARecord) {
            if (V(ARecord) == AValue)
                throw EkvtDataList(u"bad value"_s);
            return true;
        };
    };
    EXPECT_THROW(parallel.Filter(failAt(2500)), EkvtDataList);
    EXPECT_THROW(parallel.All(failAt(0)), EkvtDataList);
    try {
        // The form that takes a position passes the closure's own exception on with its type and
        // message. The form without a position, tested next, gathers failures into one error
        // instead.
        parallel.ForEach([](TkvtDataRecord *ARecord, qint32) {
            if (V(ARecord) == 1234)
                throw Rtl::EConvertError(u"not a number"_s);
        });
        ADD_FAILURE() << "no exception";
    } catch (const Rtl::EConvertError &error) {
        EXPECT_EQ(error.Message(), u"not a number"_s);
    }
    EXPECT_EQ(parallel.LastStats().TotalRecords, before.TotalRecords);
    // A read lock left behind by a failed run would get in the way of the write that Add makes
    // next.
    EXPECT_FALSE(table->Lock().IsReadHeldByCurrentThread());
    EXPECT_NE(table->Add(), nullptr);
}

TEST(ParallelTests, PlainForEach_RunsEveryRecordThenRaisesAllFailures)
{
    const auto table = MakeTable(3000);
    TkvtDataListParallel parallel(table.get());
    parallel.SetOptions(TParallelOptions::MaxParallel());
    std::atomic<int> calls{0};
    try {
        parallel.ForEach([&](TkvtDataRecord *ARecord) {
            // Counted before the throw, so the failing records are included and the total must
            // still reach 3000.
            calls.fetch_add(1);
            if (V(ARecord) == 2900 || V(ARecord) == 7)
                throw EkvtDataList(u"Ошибка %1"_s.arg(V(ARecord)));
        });
        ADD_FAILURE() << "no exception";
    } catch (const EParallelForEachError &error) {
        // Records 7 and 2900 can fail in different ranges and in either order of time; the errors
        // are nevertheless listed by position. The message puts a line with the count first and
        // joins the lines with CR LF.
        EXPECT_EQ(error.Errors(), QStringList({u"Record 7: Ошибка 7"_s, u"Record 2900: Ошибка 2900"_s}));
        EXPECT_EQ(error.Message(), u"Parallel ForEach: 2 error(s)\r\nRecord 7: Ошибка 7\r\nRecord 2900: Ошибка 2900"_s);
    }
    EXPECT_EQ(calls.load(), 3000);
    EXPECT_FALSE(table->Lock().IsReadHeldByCurrentThread());

    // A second run on the same object must not carry over the errors of the first.
    calls = 0;
    EXPECT_NO_THROW(parallel.ForEach([&](TkvtDataRecord *) { calls.fetch_add(1); }));
    EXPECT_EQ(calls.load(), 3000);
}

TEST(ParallelTests, Registry_OneObjectPerTableWithDefaultOptions)
{
    TkvtDataList first;
    TkvtDataList second;
    TkvtDataListParallel *parallel = GetDataListParallel(&first);
    EXPECT_EQ(parallel, GetDataListParallel(&first));
    EXPECT_NE(parallel, GetDataListParallel(&second));
    EXPECT_EQ(parallel->DataList(), &first);
    // These defaults match the split cases above: a degree of 0 sets no limit of its own, leaving
    // the minimum and the processors to decide.
    EXPECT_EQ(parallel->Options().MinRecordsPerThread, 1000);
    EXPECT_EQ(parallel->Options().MaxDegreeOfParallelism, 0);
    EXPECT_TRUE(parallel->Options().UseThreadPool);
}

} // namespace
