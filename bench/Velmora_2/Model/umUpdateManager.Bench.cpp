/*
 * Times a complete update download against a data server process started for the benchmark.
 * TUpdateEnvironment first writes a package and a key pair, publishes the package and logs a
 * client in, all before the timed loop. Each iteration then runs a new TUpdateManager from its
 * check to the ready state, and the download folder is removed with the timer paused, so that the
 * next iteration has to fetch everything again.
 */
#include "Velmora_2/Model/umUpdateManager.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "support/BenchReport.h"
#include "tests/Velmora_2/Model/UpdateTestSupport.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

// A 64 MB package in 128 chunks from the real data server: checked, downloaded, verified and
// renamed, from the check to the ready state.
namespace {

// 524,288 bytes times 128 chunks is 67,108,864 bytes, the 64 MB in the benchmark's name.
constexpr int kChunkSize = 524288;
constexpr int kChunkCount = 128;
constexpr int kRelease = 21;
constexpr int kBuild = 9;
constexpr int kWaitMs = 120000;

class TUpdateEnvironment {
public:
    // Returns an empty string on success and otherwise the text of the first step that failed; the
    // later steps are then not tried.
    QString Start()
    {
        if (IndyHttpTest::DataServerPath().isEmpty())
            return QStringLiteral("the dataserver program is not built");
        if (!FServer.Start())
            return FServer.Error();
        // The name ends in 21.9 as a literal, so it does not follow a change to kRelease or
        // kBuild.
        const QString package = FDir.filePath(QStringLiteral("Velmora_setup-2.0.21.9"));
        if (!UpdateTest::WriteFile(package,
                                   UpdateTest::SoundPackageBytes(64, qsizetype(kChunkSize) * kChunkCount, kBuild)))
            return QStringLiteral("cannot write the package");
        if (QString error = UpdateTest::MakeKeyPair(FDir.filePath(QStringLiteral("key"))); !error.isEmpty())
            return error;
        // The releases and the package are put in while the server is stopped. The client is
        // created only after Restart, from the address the running server then reports.
        FServer.Stop();
        if (QString error = UpdateTest::AddFirmReleases(FServer, {kRelease}); !error.isEmpty())
            return error;
        if (QString error =
                UpdateTest::Publish(FServer, {package, FDir.filePath(QStringLiteral("key.pem")), kBuild, kRelease,
                                              kChunkSize, FDir.filePath(QStringLiteral("key.pub"))});
            !error.isEmpty())
            return error;
        if (!FServer.Restart())
            return FServer.Error();
        FClient = std::make_unique<TSQLRestClient>(FServer.Url(), QString(), QStringLiteral("COMM"));
        const TAuthResult login = FClient->Login(QStringLiteral("dbCOMM"), FServer.Password(QStringLiteral("COMM")));
        return login.Success ? QString() : login.ErrorMessage;
    }

    // One download into an empty folder; false when it did not end ready.
    bool Download()
    {
        TUpdateManager manager(UpdateTest::ReadFile(FDir.filePath(QStringLiteral("key.pub"))),
                               FDir.filePath(QStringLiteral("updates")));
        manager.SetClient(FClient.get());
        // A local build of 1 is below the published kBuild of 9 while the release is equal, which
        // leaves the manager something to download.
        manager.LocalBuild = 1;
        manager.LocalRelease = kRelease;
        manager.CheckNow();
        // A heartbeat now and then lets the manager see the worker's end; the loop sleeps in between.
        QTimer heartbeat;
        // WaitForMoreEvents blocks until an event arrives, so without this timer the loop could
        // sleep past the deadline. Declared after the manager, the timer is destroyed first and
        // cannot tick a dead one.
        heartbeat.start(10);
        QObject::connect(&heartbeat, &QTimer::timeout, [&manager] { manager.Tick(); });
        const QDeadlineTimer deadline(kWaitMs);
        while (manager.State() != TUpdateState::usReady && manager.State() != TUpdateState::usFailed
               && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return manager.State() == TUpdateState::usReady;
    }

    // Removes only the downloads; the key and package files lie beside that folder and stay for
    // the next iteration.
    void Clean() { QDir(FDir.filePath(QStringLiteral("updates"))).removeRecursively(); }

private:
    // Members are destroyed in reverse order: the client goes first, then the server, and the
    // folder last.
    QTemporaryDir FDir;
    IndyHttpTest::TDataServerProcess FServer;
    std::unique_ptr<TSQLRestClient> FClient;
};

void BM_UpdateDownload64MB(benchmark::State &AState)
{
    TUpdateEnvironment environment;
    if (const QString error = environment.Start(); !error.isEmpty()) {
        AState.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : AState) {
        if (!environment.Download()) {
            AState.SkipWithError("the package did not become ready");
            break;
        }
        AState.PauseTiming();
        environment.Clean();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_UpdateDownload64MB)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("update_download_64mb", "BM_UpdateDownload64MB", "", "");

} // namespace
