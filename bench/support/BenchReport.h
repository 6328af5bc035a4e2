#pragma once

#include <string>
#include <utility>
#include <vector>

// Each benchmark program registers the comparisons it reports. The shared main runs only the
// benchmarks that the selected comparisons need and prints, per comparison, exactly
//   bench <name> ours=<value> <peer>=<value> ratio=<ours/peer>
// or, without a peer,
//   bench <name> ours=<value>
// Values are the real time per iteration in the comparison's unit ("ms" is written bare), or for
// MegabytesPerSecond the throughput a benchmark reports with SetBytesProcessed, written "MB/s";
// its ratio is peer/ours, so that below 1 still means we are faster. A parallel run against its
// single-thread peer appends " speedup=<peer/ours>x cores=<processors>".
namespace bench {

enum class Unit { Milliseconds, Microseconds, Nanoseconds, MegabytesPerSecond };

// One output line. peerName/peerBenchmark are empty for a line without a peer.
void RegisterComparison(const std::string &name, const std::string &oursBenchmark,
                        const std::string &peerName, const std::string &peerBenchmark,
                        Unit unit = Unit::Milliseconds);
void RegisterSpeedupComparison(const std::string &name, const std::string &oursBenchmark,
                               const std::string &peerName, const std::string &peerBenchmark,
                               Unit unit = Unit::Milliseconds);

// One line without a peer whose value is the time per item: the time per iteration divided by
// itemsPerIteration (rows, statements, ...).
void RegisterPerItem(const std::string &name, const std::string &oursBenchmark, double itemsPerIteration,
                     Unit unit = Unit::Microseconds);

// A benchmark that measures several figures at once: the line "bench <ALine> <name>=<value>..."
// printed after the run (integral values bare, others with two decimals, times in ms).
using TFigures = std::vector<std::pair<std::string, double>>;
void ReportFigures(const std::string &ALine, const TFigures &AFigures);
// Makes the benchmarks whose figures the comparison AName prints run when it is selected.
void RegisterFigures(const std::string &AName, const std::vector<std::string> &ABenchmarks);

// True in a run with --smoke: each benchmark once, without its peer, to show it still runs. A
// benchmark whose one iteration is long may take a smaller case then.
bool SmokeRun();

// A second role of a bench program, for a benchmark that runs processes of its own: started as
// "bench_X --child AName ARGS...", the program runs AMain(ARGS) instead of its benchmarks and exits
// with what it returns.
using TChildMain = int (*)(const std::vector<std::string> &AArgs);
void RegisterChild(const std::string &AName, TChildMain AMain);
// The "--child" role marker, for starting one.
inline constexpr const char *kChildFlag = "--child";

} // namespace bench

#define VELMORA_BENCH_CONCAT2(a, b) a##b
#define VELMORA_BENCH_CONCAT(a, b) VELMORA_BENCH_CONCAT2(a, b)
// VELMORA_BENCH_COMPARE("json_parse", "BM_Parse_Ours", "qt", "BM_Parse_Qt", bench::Unit::Milliseconds)
#define VELMORA_BENCH_COMPARE(...)                                                                 \
    static const int VELMORA_BENCH_CONCAT(velmora_bench_cmp_, __LINE__) =                          \
        (::bench::RegisterComparison(__VA_ARGS__), 0)
// VELMORA_BENCH_PER_ITEM("sql_generate", "BM_GenerateAllSQL", 10000, bench::Unit::Microseconds)
#define VELMORA_BENCH_PER_ITEM(...)                                                                \
    static const int VELMORA_BENCH_CONCAT(velmora_bench_item_, __LINE__) =                         \
        (::bench::RegisterPerItem(__VA_ARGS__), 0)
// VELMORA_BENCH_FIGURES("dataserver_workstations", "BM_Workstations/10", "BM_Workstations/50")
#define VELMORA_BENCH_FIGURES(name, ...)                                                           \
    static const int VELMORA_BENCH_CONCAT(velmora_bench_fig_, __LINE__) =                          \
        (::bench::RegisterFigures(name, {__VA_ARGS__}), 0)
// VELMORA_BENCH_SPEEDUP("parallel_sum", "BM_Sum_Parallel", "single", "BM_Sum_Single")
#define VELMORA_BENCH_SPEEDUP(...)                                                                 \
    static const int VELMORA_BENCH_CONCAT(velmora_bench_cmp_, __LINE__) =                          \
        (::bench::RegisterSpeedupComparison(__VA_ARGS__), 0)
