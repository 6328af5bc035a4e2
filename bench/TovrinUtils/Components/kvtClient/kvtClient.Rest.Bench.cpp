// The asynchronous client against a data server that the benchmark starts: many queries issued
// at once on the pool versus the same queries one after another, and how long a finished call
// waits for the main thread.

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest_p.h"

#include "support/BenchReport.h"
#include "kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both query benchmarks issue this many calls, so dividing one time by the other compares equal
// work.
constexpr int kQueries = 1000;
// Odd on purpose for the median: 1001 / 2 is 500, and the sorted sample at that index has 500
// samples on either side.
constexpr int kLatencySamples = 1001;

const QString kQuery = QStringLiteral("SELECT ID, V_INTEGER, V_VARCHAR FROM DEMO_VALUES WHERE ID <= ?");

// One server for both sides of the comparison, started on first use.
IndyHttpTest::TDataServerProcess *Server(benchmark::State &AState)
{
    static std::unique_ptr<IndyHttpTest::TDataServerProcess> server;
    // Keeps the first failure for the whole process. Once it is set, later calls do not try to
    // start the server again but skip their benchmark with the same message.
    static QString error;
    if (!server && error.isEmpty()) {
        if (IndyHttpTest::DataServerPath().isEmpty()) {
            error = QStringLiteral("the dataserver program is not built");
        } else {
            server = std::make_unique<IndyHttpTest::TDataServerProcess>();
            if (!server->Start()) {
                error = server->Error();
                // The message is copied out first, because it is read from the object destroyed
                // here. The null pointer left behind is what callers test for.
                server.reset();
            } else {
                // Stopped while the application still exists.
                qAddPostRoutine([] { server.reset(); });
            }
        }
    }
    if (!server)
        AState.SkipWithError(error.toStdString().c_str());
    return server.get();
}

// Carries the sequential time over to BM_AsyncParallel_Ours. It stays 0 when the sequential
// benchmark was not run or failed, and then no speed-up is reported.
double SequentialSeconds = 0.0;

void BM_AsyncParallel_Sequential(benchmark::State &state)
{
    IndyHttpTest::TDataServerProcess *server = Server(state);
    if (!server)
        return;
    TIndySQLClient client(server->Url(), QString(), BenchServer::kFirm);
    // Connecting and logging in stay outside the timed loop, so only the queries are measured.
    if (const QString error = BenchServer::LogIn(client, *server); !error.isEmpty()) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kQueries; ++i) {
            // The call returns its result directly, so a query starts only after the one before it
            // has finished. The parameter cycles through 0, 1 and 2, as it does in the
            // asynchronous run.
            const TSQLClientResult result = client.ExecuteSQL(kQuery, {Rtl::TVariant(i % 3)});
            if (!result.Success) {
                state.SkipWithError(result.ErrorMessage.toStdString().c_str());
                return;
            }
        }
        // Reached only when every query succeeded, so a partial run never becomes the base of the
        // speed-up.
        SequentialSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}

void BM_AsyncParallel_Ours(benchmark::State &state)
{
    IndyHttpTest::TDataServerProcess *server = Server(state);
    if (!server)
        return;
    TSQLRestClient rest(server->Url(), QString(), BenchServer::kFirm);
    if (const QString error = BenchServer::LogIn(rest, *server); !error.isEmpty()) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The callbacks run on this thread while it processes events below, so plain integers are
        // enough for counting.
        int done = 0;
        int failed = 0;
        for (int i = 0; i < kQueries; ++i) {
            // The lambda holds references to done and failed, which must outlive every callback.
            // The wait below ensures this by not ending until all kQueries callbacks have run.
            rest.ExecuteSQLAsync(kQuery, {Rtl::TVariant(i % 3)}, [&](const Json::Value *AReply, const QString &) {
                ++done;
                const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
                // A null reply, a reply without "success" and a false "success" all count as one
                // failure.
                failed += success && success->AsBool() ? 0 : 1;
            });
        }
        // Delivers the callbacks. WaitForMoreEvents lets the thread sleep until something arrives
        // instead of spinning.
        while (done < kQueries)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed > 0) {
            state.SkipWithError("some queries failed");
            return;
        }
        // With 2.0 s sequential and 0.5 s here, the counter shows 4.
        if (SequentialSeconds > 0.0)
            state.counters["speedup"] = SequentialSeconds / seconds;
    }
}

// From the moment a worker hands a result over until its callback starts on the main thread,
// which waits in its event loop as it does between user actions.
void BM_DeliveryLatency_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<double> samples;
        samples.reserve(kLatencySamples);
        for (int i = 0; i < kLatencySamples; ++i) {
            std::atomic<bool> delivered{false};
            std::chrono::steady_clock::time_point queued;
            double latency = 0.0;
            // The clock is read inside the worker, so the cost of starting a thread for each
            // sample is not part of the latency.
            std::thread worker([&] {
                queued = std::chrono::steady_clock::now();
                kvtClient::Rest::Detail::QueueCompletion(
                    [&](const Json::Value *, const QString &) {
                        // The latency is stored before the flag is set, because the waiting loop
                        // may go on to read it as soon as delivered is true.
                        latency = std::chrono::duration<double>(std::chrono::steady_clock::now() - queued).count();
                        delivered = true;
                    },
                    Json::Value::Object(), QString());
            });
            while (!delivered)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // The worker may still be returning from QueueCompletion when the callback has already
            // run. It uses this iteration's locals, and destroying a std::thread that was not
            // joined ends the program.
            worker.join();
            samples.push_back(latency);
        }
        // Only the middle element has to be in its sorted place, so a full sort is not needed. The
        // median keeps a few slow wake-ups from shifting the result.
        std::nth_element(samples.begin(), samples.begin() + kLatencySamples / 2, samples.end());
        state.SetIterationTime(samples[kLatencySamples / 2]);
    }
}

} // namespace

// Peers run first, so that ours can show the speed-up as a counter.
BENCHMARK(BM_AsyncParallel_Sequential)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsyncParallel_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);
// UseManualTime reports the median passed to SetIterationTime instead of the time of the whole
// loop with its thread starts and joins.
BENCHMARK(BM_DeliveryLatency_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Google Benchmark appends "/iterations:1" to the name because of Iterations(1), and
// "/manual_time" because of UseManualTime. Changing either setting above means changing these
// strings too.
VELMORA_BENCH_COMPARE("async_parallel", "BM_AsyncParallel_Ours/iterations:1", "sequential",
                      "BM_AsyncParallel_Sequential/iterations:1");
VELMORA_BENCH_COMPARE("delivery_latency", "BM_DeliveryLatency_Ours/iterations:1/manual_time", "", "",
                      bench::Unit::Microseconds);
