/*
 * Turns the comparisons that benchmark sources register during static initialization into one
 * filtered Google Benchmark run and a set of plain result lines. The main function picks the
 * matching comparisons, gathers the benchmark names they need, and passes those as an anchored
 * regular expression. CollectingReporter stores the results by benchmark name, and the final loop
 * looks them up to format values and ratios. A process started with the child flag leaves this
 * path early and runs a registered function instead.
 */
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#ifdef VELMORA_GUI_BENCH
#include <QApplication>
using BenchApplication = QApplication;
#else
#include <QCoreApplication>
using BenchApplication = QCoreApplication;
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

// Filled by positional brace lists in the Register functions, so a new field belongs at the end or
// those lists must be changed too.
struct Comparison {
    std::string name, ours, peerName, peer;
    Unit unit;
    double itemsPerIteration = 1.0;
    bool speedup = false;
    // Its line comes from ReportFigures.
    bool figures = false;
};

std::vector<Comparison> &Comparisons()
{
    // A function-local static is constructed on first use, so registrations from other source
    // files work whatever order their static initializers run in. Children() relies on the same
    // rule.
    static std::vector<Comparison> list;
    return list;
}

// Collects the real time per iteration of every run, in nanoseconds.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // The key is the full run name, arguments included, such as BM_Workstations/10. A registered
    // name must match it exactly, and with repetitions the last run replaces the earlier ones.
    std::map<std::string, double> nsPerIteration;
    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Failed runs and aggregates such as mean or median are left out; a benchmark that
            // only failed is later reported as one that did not run.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            double t = run.GetAdjustedRealTime();
            // The adjusted time is in the unit the benchmark chose, so 2.5 with kMillisecond is
            // stored as 2,500,000. This lets comparisons mix benchmarks of different units.
            nsPerIteration[run.benchmark_name()] = t * ToNanoseconds(run.time_unit);
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end())
                bytesPerSecond[run.benchmark_name()] = bytes->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static double ToNanoseconds(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond: return 1.0;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }
};

// value: nanoseconds per iteration, or bytes per second for MegabytesPerSecond.
std::string FormatValue(double value, Unit unit)
{
    char buf[64];
    switch (unit) {
    case Unit::Milliseconds: std::snprintf(buf, sizeof buf, "%.3f", value / 1e6); break;
    case Unit::Microseconds: std::snprintf(buf, sizeof buf, "%.3fus", value / 1e3); break;
    case Unit::Nanoseconds: std::snprintf(buf, sizeof buf, "%.2fns", value); break;
    case Unit::MegabytesPerSecond: std::snprintf(buf, sizeof buf, "%.1fMB/s", value / 1e6); break;
    }
    return buf;
}

// Puts a backslash before each special character, so BM_Sum(4) becomes BM_Sum\(4\) and matches as
// plain text.
std::string EscapeRegex(const std::string &s)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

} // namespace

void RegisterComparison(const std::string &name, const std::string &oursBenchmark,
                        const std::string &peerName, const std::string &peerBenchmark, Unit unit)
{
    Comparisons().push_back({name, oursBenchmark, peerName, peerBenchmark, unit});
}

void RegisterPerItem(const std::string &name, const std::string &oursBenchmark, double itemsPerIteration, Unit unit)
{
    Comparisons().push_back({name, oursBenchmark, std::string(), std::string(), unit, itemsPerIteration, false});
}

namespace {
bool SmokeRunFlag = false;
std::vector<std::string> FigureLines;

// Prints 12 as "12" and 12.5 as "12.50".
std::string FormatFigure(double AValue)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, AValue == std::floor(AValue) ? "%.0f" : "%.2f", AValue);
    return buf;
}
} // namespace

// Every call adds a line, and lines with equal names are not merged. They are kept until the run
// is over so that they come out together on stdout.
void ReportFigures(const std::string &ALine, const TFigures &AFigures)
{
    std::string line = "bench " + ALine;
    for (const auto &[name, value] : AFigures)
        line += " " + name + "=" + FormatFigure(value);
    FigureLines.push_back(line);
}

void RegisterFigures(const std::string &AName, const std::vector<std::string> &ABenchmarks)
{
    for (const std::string &benchmark : ABenchmarks) {
        // One entry per benchmark under a shared name: the filter selects them together, and each
        // is checked for having run without printing a line of its own.
        Comparison c{AName, benchmark, std::string(), std::string(), Unit::Milliseconds};
        c.figures = true;
        Comparisons().push_back(c);
    }
}

bool SmokeRun() { return SmokeRunFlag; }

namespace {
std::map<std::string, TChildMain> &Children()
{
    static std::map<std::string, TChildMain> children;
    return children;
}
} // namespace

void RegisterChild(const std::string &AName, TChildMain AMain)
{
    // Registering the same name again replaces the earlier function.
    Children()[AName] = AMain;
}

void RegisterSpeedupComparison(const std::string &name, const std::string &oursBenchmark,
                               const std::string &peerName, const std::string &peerBenchmark, Unit unit)
{
    Comparisons().push_back({name, oursBenchmark, peerName, peerBenchmark, unit, 1.0, true});
}

} // namespace bench

// Usage: bench_X [FILTER] [--smoke] [google benchmark flags]. FILTER selects comparisons whose name
// contains it. --smoke runs each of ours once, without the peers, and prints only ours: it shows
// that every benchmark still runs, not how fast.
int main(int argc, char **argv)
{
    // Created before the child check, so child roles also have an application object. Qt removes
    // the options it recognizes from argc and argv, and the parsing below sees what is left.
    BenchApplication app(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == bench::kChildFlag) {
        const auto child = bench::Children().find(argv[2]);
        if (child == bench::Children().end()) {
            std::fprintf(stderr, "no child role %s\n", argv[2]);
            return 2;
        }
        return child->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    std::string filter;
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // The first argument without a leading dash becomes the filter; any later one goes to
        // Google Benchmark with the flags.
        if (std::string(argv[i]) == "--smoke")
            bench::SmokeRunFlag = true;
        else if (argv[i][0] != '-' && filter.empty())
            filter = argv[i];
        else
            args.push_back(argv[i]);
    }
    // One iteration: the runner stops growing the count once an iteration took this long.
    std::string minTimeArg = "--benchmark_min_time=0.000001";
    // Added after the user's flags, so it overrides a minimum time given there. The string has to
    // live until Initialize has read the pointer.
    if (bench::SmokeRunFlag)
        args.push_back(minTimeArg.data());

    std::vector<bench::Comparison> selected;
    std::set<std::string> needed;
    // Works on a copy, so clearing the peer for a smoke run leaves the registry unchanged.
    for (auto c : bench::Comparisons()) {
        if (!filter.empty() && c.name.find(filter) == std::string::npos)
            continue;
        if (bench::SmokeRunFlag)
            c.peer.clear();
        selected.push_back(c);
        // The set keeps a benchmark shared by several comparisons from appearing twice in the
        // pattern.
        needed.insert(c.ours);
        if (!c.peer.empty())
            needed.insert(c.peer);
    }
    // A filter that matches nothing ends the program successfully and without output.
    if (selected.empty())
        return 0;

    // Builds a pattern such as ^(BM_A|BM_B)$. Without the anchors, BM_Parse would also run
    // BM_Parse_Fast.
    std::string pattern = "^(";
    bool first = true;
    for (const auto &n : needed) {
        pattern += (first ? "" : "|") + bench::EscapeRegex(n);
        first = false;
    }
    pattern += ")$";
    std::string filterArg = "--benchmark_filter=" + pattern;
    args.push_back(filterArg.data());

    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    bench::CollectingReporter reporter;
    // Progress goes to stderr; stdout carries only the "bench" lines.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int missing = 0;
    for (const std::string &line : bench::FigureLines)
        std::printf("%s\n", line.c_str());
    for (const auto &c : selected) {
        const bool throughput = c.unit == bench::Unit::MegabytesPerSecond;
        // Throughput exists only for benchmarks that call SetBytesProcessed; without it the lookup
        // fails and the comparison counts as missing.
        const auto &values = throughput ? reporter.bytesPerSecond : reporter.nsPerIteration;
        auto ours = values.find(c.ours);
        if (ours == values.end()) {
            std::fprintf(stderr, "bench %s: benchmark %s did not run\n", c.name.c_str(), c.ours.c_str());
            ++missing;
            continue;
        }
        if (c.figures)
            continue;
        // An iteration of 50 ms over 10,000 items gives 5,000 ns per item, printed as 5.000us.
        std::string line = "bench " + c.name + " ours=" + bench::FormatValue(ours->second / c.itemsPerIteration, c.unit);
        if (!c.peer.empty()) {
            auto peer = values.find(c.peer);
            if (peer == values.end()) {
                std::fprintf(stderr, "bench %s: benchmark %s did not run\n", c.name.c_str(), c.peer.c_str());
                ++missing;
                continue;
            }
            char ratio[32];
            // With ours at 20 ms and the peer at 50 ms the ratio is 0.400. For throughput the
            // division is turned round: 200 MB/s against 100 MB/s gives 0.500.
            std::snprintf(ratio, sizeof ratio, "%.3f",
                          throughput ? peer->second / ours->second : ours->second / peer->second);
            line += " " + c.peerName + "=" + bench::FormatValue(peer->second, c.unit) + " ratio=" + ratio;
            if (c.speedup) {
                char speedup[64];
                std::snprintf(speedup, sizeof speedup, " speedup=%.2fx cores=%u", peer->second / ours->second,
                              std::max(1u, std::thread::hardware_concurrency()));
                line += speedup;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    // One missing benchmark is enough for exit code 1, though the remaining lines are still
    // printed.
    return missing == 0 ? 0 : 1;
}
