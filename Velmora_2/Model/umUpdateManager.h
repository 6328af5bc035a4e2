#pragma once

#include "Velmora_2/Model/uaShellServices.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class TSQLRestClient;

// The client's self-update: it looks in the system database for a newer build of the release the
// firm's database runs, downloads the signed installer package in Base64 chunks into the folder
// "updates", resumes an interrupted download from a small state file, verifies the package and,
// on the user's request, starts it and ends the client.

// One row of the system database's APPLICATION table.
struct TUpdateInfo {
    int AppID = 0;
    QString Version;
    int Build = 0;
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    QString FileName;
    qint64 FileSize = 0;
    // Lower case.
    QString FileHash;
    int ChunkSize = 0;
    int ChunkCount = 0;
    bool Mandatory = false;
    QString Notes;
    // Base64 Ed25519 signature of the package's manifest.
    QString Signature;

    void Clear() { *this = TUpdateInfo(); }
    // "%d.%d.%d" of Major, Minor and Release.
    QString VersionStr() const;
};

class TDownloadThread;

// Why an offered package is refused and told: its signature is not of the release key, or it
// carries no client program that unpacks (an installer built without it, or a damaged one).
enum class TUpdateRefusal : int { urSignature, urDamagedProgram };

// Main thread only; the chunks are fetched and stored by a worker thread, which hands each fetch
// and its progress to the main thread's queue, so a download advances only while that queue runs.
class TUpdateManager : public QObject {
public:
    static constexpr int kTicksPerCheck = 30;
    static constexpr int kDefaultChunkSize = 524288;
    // Chunk requests the worker keeps on their way at once.
    static constexpr int kChunksInFlight = 4;
    // The worker looks this often whether it is to stop while it waits for a chunk.
    static constexpr int kChunkWaitStepMs = 200;
    inline static const QString kStateFileName = QStringLiteral("update.state");
    inline static const QString kLogFileName = QStringLiteral("update.log");
    // The switches of a silent install that starts the client again.
    inline static const QString kInstallerSwitches = QStringLiteral("/SP- /RESTARTAPPLICATIONS");

    // What a look at a package file finds: the row's package with a program that unpacks, not the
    // row's package, or the row's package without a sound program.
    enum class TVerdict { vSound, vMismatch, vDamagedProgram };

    using TOnState = std::function<void(QObject *Sender, TUpdateState AState)>;
    using TOnProgress = std::function<void(QObject *Sender, qint64 ADone, qint64 ATotal)>;
    using TOnReady = std::function<void(QObject *Sender, const TUpdateInfo &AInfo, const QString &AFilePath)>;
    using TOnRefused = std::function<void(QObject *Sender, const TUpdateInfo &AInfo, TUpdateRefusal AWhy)>;
    // Starts the package detached; false when it could not be started.
    using TStartProcess = std::function<bool(const QString &AProgram, const QStringList &AArguments,
                                             const QString &AWorkDir)>;

    // Packages must carry a signature made with the private key of APublicKeyPem (the deployment's
    // release key); without one nothing is checked. AWorkDir is the download folder, with or
    // without a trailing "/".
    explicit TUpdateManager(QByteArray APublicKeyPem, const QString &AWorkDir = DefaultWorkDir());
    ~TUpdateManager() override;
    TUpdateManager(const TUpdateManager &) = delete;
    TUpdateManager &operator=(const TUpdateManager &) = delete;

    // $XDG_CACHE_HOME/Velmora_2/updates/
    static QString DefaultWorkDir();

    TSQLRestClient *Client() const { return FClient; }
    // None while a download runs ends the worker; a downloading manager goes back to idle.
    void SetClient(TSQLRestClient *AValue);
    TUpdateState State() const { return FState; }
    const TUpdateInfo &Info() const { return FInfo; }
    // Heartbeats from one check to the next, and from a failure back to idle (at least 1).
    void SetTicksPerCheck(int AValue) { FTicksPerCheck = qMax(1, AValue); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    int LocalMajor = 0;
    int LocalMinor = 0;
    int LocalRelease = 0;
    int LocalBuild = 0;
    QString ReadyFile() const { return FDoneFile; }
    QString WorkDir() const { return FWorkDir; }
    // The chunk the download goes on with.
    int NextChunk() const { return FNextChunk.load(); }

    TOnState OnState;
    TOnProgress OnProgress;
    TOnReady OnReady;
    // Raised once per offered package whose signature is not one of the release key (the
    // package is refused and nothing is downloaded) or whose download carries no client program
    // that unpacks (it is deleted and never offered).
    TOnRefused OnRefused;
    // Run as a check starts, before the server is asked (the data module refreshes the local
    // version there).
    std::function<void()> OnCheckStart;
    // How the installer is started and the program ended; QProcess::startDetached and
    // QCoreApplication::quit unless set.
    TStartProcess StartProcess;
    std::function<void()> Quit;

    // One heartbeat.
    void Tick();
    void CheckNow();
    void Reset();
    void Stop();
    // Starts the verified package with the installer switches and queues the program's end; false
    // outside the ready state or when the package is gone, fails its check or does not start. The
    // program then goes on; AError, when given, tells the user why in Russian.
    bool RunInstaller(bool ASilent, QString *AError = nullptr);

private:
    friend class TDownloadThread;

    void SetState(TUpdateState AState);
    void StartCheck();
    void CheckDone(bool AOk, const TUpdateInfo &AInfo, const QString &AError);
    void SetPaths();
    void PrepareFolder();
    void ExistingPackageChecked(quint64 AGeneration, TVerdict AVerdict);
    void StartDownload();
    void ReadResumePoint();
    void PollWorker();
    void FinishDownload(TVerdict AVerdict);
    // A package that fails its look is deleted; one without a sound program is told once.
    void Refuse(TUpdateRefusal AWhy);
    void DiscardDownload();
    // Ends the worker and a running package check and waits for them.
    void EndWorkers();

    QByteArray FPublicKey;
    TSQLRestClient *FClient = nullptr;
    TUpdateState FState = TUpdateState::usIdle;
    TUpdateInfo FInfo;
    bool FEnabled = true;
    int FTickCounter = 0;
    int FTicksPerCheck = kTicksPerCheck;
    QString FWorkDir;
    QString FPartFile;
    QString FDoneFile;
    QString FStateFile;
    std::atomic<int> FNextChunk{0};
    bool FBusy = false;
    std::atomic<bool> FStopRequested{false};
    std::unique_ptr<TDownloadThread> FDownloadThread;
    std::atomic<bool> FThreadDone{false};
    std::atomic<bool> FThreadOk{false};
    // The worker's verdict on the complete partial file.
    std::atomic<TVerdict> FThreadVerdict{TVerdict::vMismatch};
    // A check's look at a package already in the folder; its generation tells a stale answer.
    std::unique_ptr<QThread> FVerifyThread;
    std::atomic<bool> FVerifyAbort{false};
    quint64 FGeneration = 0;
    // The hash of the package last refused, so that its refusal is told once.
    QString FRefusedHash;
};
