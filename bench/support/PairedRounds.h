#pragma once

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The sides of one comparison measured in turns, round after round, so that a change of the
// machine's speed while the program runs (other work, the clock, the memory earlier benchmarks
// left) reaches ours and the peer alike instead of whichever side ran at that moment. Every side
// first runs once untimed; a side's figure is the median of its timed rounds. The turns take
// both orders in alternation, so no side always follows the same one.
//
// A round runs its side's workload once and gives the seconds it took; it times only the work,
// leaving checks and freeing out, as PauseTiming would.
class TPairedRounds {
public:
    using TRound = std::function<double()>;

    // Rounds go on until each side has at least AMinRounds and together they took at least
    // AMinSeconds, or each side has AMaxRounds.
    TPairedRounds(int AMinRounds, double AMinSeconds, int AMaxRounds = 1000)
        : FMinRounds(AMinRounds), FMinSeconds(AMinSeconds), FMaxRounds(std::max(AMinRounds, AMaxRounds))
    {
    }

    void Add(std::string ASide, TRound ARound) { FSides.push_back({std::move(ASide), std::move(ARound), {}}); }

    // Reports the side's median as its benchmark's one iteration; register the benchmark with
    // Iterations(1)->UseManualTime(). A smoke run times that side alone, once.
    void Report(benchmark::State &AState, const std::string &ASide)
    {
        TSide &side = Find(ASide);
        for (auto _ : AState) {
            if (SmokeRun()) {
                AState.SetIterationTime(side.Round());
                continue;
            }
            Measure();
            AState.SetIterationTime(Median(side.Seconds));
            AState.counters["rounds"] = double(side.Seconds.size());
        }
    }

    // Seconds the work AWork took.
    template <class FWork>
    static double Time(FWork &&AWork)
    {
        const auto start = std::chrono::steady_clock::now();
        AWork();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    struct TSide {
        std::string Name;
        TRound Round;
        std::vector<double> Seconds;
    };

    TSide &Find(const std::string &AName)
    {
        for (TSide &side : FSides)
            if (side.Name == AName)
                return side;
        std::fprintf(stderr, "paired rounds: no side %s\n", AName.c_str());
        std::abort();
    }

    void Measure()
    {
        if (FMeasured)
            return;
        FMeasured = true;
        for (TSide &side : FSides)
            side.Round();
        double total = 0;
        for (int round = 0; round < FMaxRounds && (round < FMinRounds || total < FMinSeconds); ++round)
            for (size_t i = 0; i < FSides.size(); ++i) {
                TSide &side = FSides[round % 2 == 0 ? i : FSides.size() - 1 - i];
                const double seconds = side.Round();
                side.Seconds.push_back(seconds);
                total += seconds;
            }
    }

    static double Median(std::vector<double> AValues)
    {
        std::sort(AValues.begin(), AValues.end());
        const size_t n = AValues.size();
        return n % 2 == 1 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
    }

    int FMinRounds;
    double FMinSeconds;
    int FMaxRounds;
    bool FMeasured = false;
    std::vector<TSide> FSides;
};

} // namespace bench
