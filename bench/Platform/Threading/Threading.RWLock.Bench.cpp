#include "Platform/Threading/Threading.RWLock.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

namespace {

// The uncontended table lock: one thread takes and releases it, as the main thread does on almost
// every table access.
void BM_RWLock_ReadPair(benchmark::State &state)
{
    Threading::TReadWriteLock lock;
    for (auto _ : state) {
        lock.BeginRead();
        lock.EndRead();
    }
}
BENCHMARK(BM_RWLock_ReadPair);

void BM_RWLock_WritePair(benchmark::State &state)
{
    Threading::TReadWriteLock lock;
    for (auto _ : state) {
        lock.BeginWrite();
        lock.EndWrite();
    }
}
BENCHMARK(BM_RWLock_WritePair);

} // namespace

VELMORA_BENCH_COMPARE("lock_read_pair", "BM_RWLock_ReadPair", "", "", bench::Unit::Nanoseconds);
VELMORA_BENCH_COMPARE("lock_write_pair", "BM_RWLock_WritePair", "", "", bench::Unit::Nanoseconds);
