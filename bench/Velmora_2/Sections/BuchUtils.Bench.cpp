/*
 * Times CurrencyToWords over a million amounts. Amounts() makes them once, before the timed loop,
 * from a constant seed, so every run converts the same values.
 */
#include "Velmora_2/Sections/BuchUtils.h"

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <vector>

// Words for a million amounts of every size, from kopecks to milliards.
namespace {

constexpr int kAmounts = 1'000'000;

const std::vector<double> &Amounts()
{
    static const std::vector<double> amounts = [] {
        std::vector<double> values;
        values.reserve(kAmounts);
        quint64 state = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < kAmounts; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Draws a length of 1 to 10 digits first, so short sums are as well represented as
            // long ones: top bits of 13 give 4 digits and an amount below 10,000.
            const int digits = int(state >> 60) % 10 + 1;
            qint64 limit = 1;
            for (int d = 0; d < digits; ++d)
                limit *= 10;
            // The second remainder keeps ten-digit amounts below 2,147,483,647.
            const qint64 roubles = qint64((state >> 16) % quint64(limit)) % 2'147'483'647;
            values.push_back(double(roubles) + double((state >> 8) % 100) / 100.0);
        }
        return values;
    }();
    return amounts;
}

void BM_SumInWords(benchmark::State &AState)
{
    const std::vector<double> &amounts = Amounts();
    for (auto _ : AState) {
        qsizetype characters = 0;
        for (const double amount : amounts)
            characters += CurrencyToWords(amount).size();
        // Uses the summed lengths, so the conversions cannot be dropped as unused.
        benchmark::DoNotOptimize(characters);
    }
}
BENCHMARK(BM_SumInWords)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_PER_ITEM("sum_in_words", "BM_SumInWords", kAmounts, bench::Unit::Microseconds);

} // namespace
