/*
 * Looks in the server's database for a newer build of the running release, fetches its package in
 * chunks, verifies it and starts it as the installer. Tick or CheckNow begins a check, CheckDone
 * decides on the row, a worker thread downloads, and later Ticks pick up its result and report the
 * package ready for RunInstaller. State changes and callbacks happen on the main thread; the
 * workers reach it through atomics and queued calls. A generation number discards answers of an
 * abandoned check. The state file beside the partial file lets an interrupted download continue.
 */
#include "Velmora_2/Model/umUpdateManager.h"

#include "Velmora_2/Model/umDMA.Reply.h"

#include "TovrinUtils/TovrinUtils.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "Platform/DataServer/DataServer.UpdatePackage.h"
#include "Platform/Ini/Ini.File.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

const QString kResumeSection = QStringLiteral("resume");

// The parameters are the local release, then the local build, in the order StartCheck passes them.
// Sorting by build downwards with FIRST 1 picks the newest active build, so builds in between are
// skipped.
const QString kCheckSql = QStringLiteral(
    "SELECT FIRST 1 ID, APP_VERSION, APP_BUILD, APP_MAJOR, APP_MINOR, APP_RELEASE, FILE_NAME, FILE_SIZE, FILE_HASH, "
    "FILE_SIGNATURE, CHUNK_SIZE, CHUNK_COUNT, IS_MANDATORY, RELEASE_NOTES FROM APPLICATION WHERE IS_ACTIVE = TRUE "
    "AND APP_RELEASE = ? AND APP_BUILD > ? ORDER BY APP_BUILD DESC");
const QString kChunkSql = QStringLiteral("SELECT CHUNK_B64 FROM APP_UPDATE_CHUNKS WHERE PARENT_ID = ? AND CHUNK_NO = ?");

using DMAReply::RowNumber;
using DMAReply::RowText;

TUpdateInfo InfoFromRow(const Json::Value &ARow)
{
    TUpdateInfo info;
    info.AppID = int(RowNumber(ARow, "ID"));
    info.Version = RowText(ARow, "APP_VERSION");
    info.Build = int(RowNumber(ARow, "APP_BUILD"));
    info.Major = int(RowNumber(ARow, "APP_MAJOR"));
    info.Minor = int(RowNumber(ARow, "APP_MINOR"));
    info.Release = int(RowNumber(ARow, "APP_RELEASE"));
    info.FileName = RowText(ARow, "FILE_NAME");
    info.FileSize = RowNumber(ARow, "FILE_SIZE");
    info.FileHash = RowText(ARow, "FILE_HASH").toLower();
    info.Signature = RowText(ARow, "FILE_SIGNATURE");
    info.ChunkSize = int(RowNumber(ARow, "CHUNK_SIZE", TUpdateManager::kDefaultChunkSize));
    info.ChunkCount = int(RowNumber(ARow, "CHUNK_COUNT"));
    // A missing or non-boolean value counts as not mandatory.
    const Json::Value *mandatory = ARow.Find("IS_MANDATORY");
    info.Mandatory = mandatory && mandatory->IsBool() && mandatory->AsBool();
    info.Notes = RowText(ARow, "RELEASE_NOTES");
    return info;
}

// Collects the fields the signature is checked over. A change to this set must be matched where
// packages are signed, or their signatures stop verifying.
DataServer::TUpdateManifest ManifestOf(const TUpdateInfo &AInfo)
{
    DataServer::TUpdateManifest manifest;
    manifest.Build = AInfo.Build;
    manifest.Release = AInfo.Release;
    manifest.FileName = AInfo.FileName;
    manifest.FileSize = AInfo.FileSize;
    manifest.FileHash = AInfo.FileHash;
    return manifest;
}

bool SignatureValid(const TUpdateInfo &AInfo, const QByteArray &APublicKey)
{
    return DataServer::VerifyManifest(ManifestOf(AInfo), AInfo.Signature, APublicKey);
}

// The whole row describes one package that can be stored under its name: a bare package name and
// as many chunks as its size needs.
bool RowUsable(const TUpdateInfo &AInfo)
{
    if (AInfo.ChunkCount <= 0 || AInfo.FileName.isEmpty() || AInfo.FileSize <= 0 || AInfo.FileHash.isEmpty()
        || AInfo.ChunkSize <= 0)
        return false;
    // Division rounded up: 1000001 bytes in chunks of 500000 need (1000001 + 499999) / 500000 = 3
    // chunks, while exactly 1000000 bytes need 2.
    const qint64 needed = (AInfo.FileSize + AInfo.ChunkSize - 1) / AInfo.ChunkSize;
    return needed == AInfo.ChunkCount && DataServer::IsPackageFileName(AInfo.FileName);
}

// The file is the row's package (size, signature, hash) and carries a client program that
// unpacks, which the installer will install.
TUpdateManager::TVerdict Verified(const QString &AFile, const TUpdateInfo &AInfo, const QByteArray &APublicKey,
                                  const std::atomic<bool> *AStop)
{
    using TVerdict = TUpdateManager::TVerdict;
    // The size and the signature are checked first because they are cheap beside hashing the whole
    // file.
    if (QFileInfo(AFile).size() != AInfo.FileSize || !SignatureValid(AInfo, APublicKey))
        return TVerdict::vMismatch;
    // An empty hash counts as a mismatch. AStop is handed to both long steps, so after a stop the
    // callers must not act on the verdict.
    const QString hash = DataServer::FileSha256(AFile, AStop);
    if (hash.isEmpty() || hash.compare(AInfo.FileHash, Qt::CaseInsensitive) != 0)
        return TVerdict::vMismatch;
    // By now size, signature and hash agree, so a damaged program is in the published package
    // itself and a new download would bring the same bytes. An unreadable file is reported as a
    // mismatch instead, which allows another try.
    switch (DataServer::CheckPackageProgram(AFile, AStop)) {
    case DataServer::TPackageProgram::Intact: return TVerdict::vSound;
    case DataServer::TPackageProgram::Unreadable: return TVerdict::vMismatch;
    default: return TVerdict::vDamagedProgram;
    }
}

// The name with its last extension replaced, as the download's partial file is named.
QString ChangeFileExt(const QString &AName, const QString &AExtension)
{
    // The last dot counts, so "setup.1.2.exe" with ".part" gives "setup.1.2.part". A name whose
    // one dot comes first keeps it and gets the extension added.
    const qsizetype dot = AName.lastIndexOf(u'.');
    return (dot > 0 ? AName.left(dot) : AName) + AExtension;
}

// One chunk's answer, handed from the main thread to the worker.
struct TChunkSlot {
    // Guards Done, Ok and Text; Ready is signalled once they are set.
    std::mutex Mutex;
    std::condition_variable Ready;
    bool Done = false;
    bool Ok = false;
    QByteArray Text;

    // Called once per slot. Ok and Text change under the same lock as Done, so a waiter that sees
    // Done sees the matching answer.
    void Finish(bool AOk, QByteArray AText)
    {
        {
            std::lock_guard lock(Mutex);
            Done = true;
            Ok = AOk;
            Text = std::move(AText);
        }
        Ready.notify_all();
    }
};

} // namespace

QString TUpdateInfo::VersionStr() const
{
    return QStringLiteral("%1.%2.%3").arg(Major).arg(Minor).arg(Release);
}

// Fetches the chunks from the manager's next one on, stores each at its offset in the partial
// file with the resume state after it, and verifies the complete file.
class TDownloadThread final : public QThread {
public:
    // Copies the package row, the paths and the key while still on the main thread. The running
    // worker then uses the manager's atomics and its address for queued calls, not members the
    // main thread may change.
    TDownloadThread(TUpdateManager *AManager, TUpdateInfo AInfo)
        : FManager(AManager), FInfo(std::move(AInfo)), FPartFile(AManager->FPartFile),
          FStateFile(AManager->FStateFile), FPublicKey(AManager->FPublicKey)
    {
    }

protected:
    void run() override
    {
        const bool ok = Download();
        // The result is stored before the done flag: once PollWorker sees FThreadDone, the result
        // and the verdict are final.
        FManager->FThreadOk.store(ok);
        FManager->FThreadDone.store(true);
    }

private:
    // Interruption ends this one worker, as EndWorkers asks; FStopRequested stops the whole
    // manager.
    bool Stopping() const { return isInterruptionRequested() || FManager->FStopRequested.load(); }

    bool Download()
    {
        QFile part(FPartFile);
        // ReadWrite does not truncate, which keeps the chunks of an earlier run.
        if (!part.open(QIODevice::ReadWrite))
            return false;
        const int first = FManager->FNextChunk.load();
        // A download from the start leaves nothing of an older file behind.
        if (first == 0 && !part.resize(0))
            return false;
        // A few requests stay in flight, so the server prepares the next chunks while this one is
        // stored; they are stored in order, so the state file always names the first one missing.
        std::deque<std::shared_ptr<TChunkSlot>> inFlight;
        int requested = first;
        for (int chunk = first; chunk < FInfo.ChunkCount; ++chunk) {
            if (Stopping())
                return false;
            // Tops up the window. If kChunksInFlight were 4, a fresh download would request chunks
            // 0 to 3 in the first pass and one more in each later pass until the last chunk is
            // requested.
            for (; requested < FInfo.ChunkCount && requested < chunk + TUpdateManager::kChunksInFlight; ++requested)
                inFlight.push_back(RequestChunk(requested));
            // Slots are added in chunk order and one is taken per pass, so the front slot belongs
            // to this chunk.
            const std::shared_ptr<TChunkSlot> slot = std::move(inFlight.front());
            inFlight.pop_front();
            QByteArray data;
            if (!AwaitChunk(*slot, data))
                return false;
            // The offset is computed in 64 bits, since an int would overflow in a package over 2
            // GB. The flush comes before WriteState, so the state file does not name a chunk as
            // stored while its bytes still sit in the QFile buffer.
            if (!part.seek(qint64(chunk) * FInfo.ChunkSize) || part.write(data) != data.size() || !part.flush())
                return false;
            FManager->FNextChunk.store(chunk + 1);
            if (!WriteState(chunk + 1))
                return false;
            // The queued call captures the manager and not this thread object, which may be gone
            // when the call runs. The manager's destructor removes calls queued for it.
            TUpdateManager *manager = FManager;
            Threading::Queue(manager, [manager, done = part.size(), total = FInfo.FileSize] {
                if (manager->OnProgress)
                    manager->OnProgress(manager, done, total);
            });
        }
        part.close();
        if (Stopping())
            return false;
        FManager->FThreadVerdict.store(Verified(FPartFile, FInfo, FPublicKey, &FManager->FStopRequested));
        // A stop during verification can leave a mismatch verdict for a good file. Returning false
        // keeps FinishDownload from discarding the partial file because of it.
        return !Stopping();
    }

    // The request goes out on the main thread, which owns the connection.
    std::shared_ptr<TChunkSlot> RequestChunk(int AChunk)
    {
        // Shared by the worker and the reply callback, so an answer that comes after the worker
        // has given up still finds its slot alive.
        auto slot = std::make_shared<TChunkSlot>();
        TUpdateManager *manager = FManager;
        Threading::Queue(manager, [manager, slot, appID = FInfo.AppID, AChunk] {
            // The connection may have been taken away since the request was queued; finishing the
            // slot spares the worker waiting for an answer that will not come.
            if (!manager->FClient) {
                slot->Finish(false, {});
                return;
            }
            manager->FClient->ExecuteSQLAsync(
                kChunkSql, {Rtl::TVariant(appID), Rtl::TVariant(AChunk)},
                [slot](const Json::Value *AReply, const QString &AError) {
                    const Json::Value *rows = DMAReply::Succeeded(AReply, AError) ? DMAReply::DataArray(AReply) : nullptr;
                    // A failed reply, no row, or a value that is not a string fails the chunk, and
                    // with it this run of the download.
                    const Json::Value *value = rows && rows->Count() > 0 ? rows->At(0).Find("CHUNK_B64") : nullptr;
                    if (value && value->IsString())
                        slot->Finish(true, value->AsString().toLatin1());
                    else
                        slot->Finish(false, {});
                });
        });
        return slot;
    }

    // Waits for the answer and gives up once the worker is to stop.
    bool AwaitChunk(TChunkSlot &ASlot, QByteArray &AData)
    {
        {
            std::unique_lock lock(ASlot.Mutex);
            while (!ASlot.Done) {
                if (Stopping())
                    return false;
                // A stop does not signal the condition variable, so the wait runs in short steps
                // and the loop checks Stopping after each one.
                ASlot.Ready.wait_for(lock, std::chrono::milliseconds(TUpdateManager::kChunkWaitStepMs));
            }
            if (!ASlot.Ok)
                return false;
        }
        // Strict decoding: bad Base64 or an empty chunk fails here instead of leaving a gap in the
        // file.
        auto decoded = QByteArray::fromBase64Encoding(ASlot.Text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return false;
        AData = std::move(decoded.decoded);
        return true;
    }

    // ANext is the first chunk not yet stored, and the hash ties the state to one package. A save
    // error becomes false, because an exception leaving run() would end the program.
    bool WriteState(int ANext) const
    {
        Ini::TIniFile state;
        state.WriteString(kResumeSection, QStringLiteral("hash"), FInfo.FileHash);
        state.WriteInteger(kResumeSection, QStringLiteral("next"), ANext);
        state.WriteInteger(kResumeSection, QStringLiteral("total"), FInfo.ChunkCount);
        try {
            state.Save(FStateFile);
        } catch (const Rtl::Exception &) {
            return false;
        }
        return true;
    }

    // Not owned; it must outlive the thread, which EndWorkers ensures by waiting.
    TUpdateManager *FManager;
    const TUpdateInfo FInfo;
    const QString FPartFile;
    const QString FStateFile;
    const QByteArray FPublicKey;
};

// The folder gets a closing slash because the file paths are made by plain joining.
TUpdateManager::TUpdateManager(QByteArray APublicKeyPem, const QString &AWorkDir)
    : FPublicKey(std::move(APublicKeyPem)), FWorkDir(AWorkDir.endsWith(u'/') ? AWorkDir : AWorkDir + u'/')
{
    FStateFile = FWorkDir + kStateFileName;
}

// The order matters: the workers must have ended before the queued calls are removed, or a worker
// could still queue one for a destroyed manager.
TUpdateManager::~TUpdateManager()
{
    FStopRequested.store(true);
    EndWorkers();
    Threading::RemoveQueuedCalls(this);
}

QString TUpdateManager::DefaultWorkDir()
{
    // Made by the first check that needs it, not here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/'
           + QLatin1String(TovrinUtils::kAppFolderName) + QStringLiteral("/updates/");
}

// Taking the connection away ends the work in progress but keeps the partial file for a later
// resume. Changing to another connection leaves a download running, since each chunk request uses
// the client set at the moment it goes out.
void TUpdateManager::SetClient(TSQLRestClient *AValue)
{
    if (!AValue && (FDownloadThread || FVerifyThread || FBusy)) {
        // The old connection's answers no longer count.
        EndWorkers();
        FBusy = false;
        ++FGeneration;
        if (FState == TUpdateState::usDownloading || FState == TUpdateState::usChecking)
            SetState(TUpdateState::usIdle);
    }
    FClient = AValue;
}

void TUpdateManager::SetState(TUpdateState AState)
{
    if (FState == AState)
        return;
    // The new state is in place before OnState runs, so the handler already sees it in the
    // manager.
    FState = AState;
    // The pause after a failure counts from the failure.
    if (AState == TUpdateState::usFailed)
        FTickCounter = 0;
    if (OnState)
        OnState(this, AState);
}

// Drives the manager from outside. After a failure two full pauses pass before the next check:
// with FTicksPerCheck at 10, ten ticks lead back to idle and ten more start the check.
void TUpdateManager::Tick()
{
    if (!FEnabled || FStopRequested.load() || !FClient || FBusy || FPublicKey.isEmpty() || LocalBuild <= 0
        || LocalRelease <= 0)
        return;
    ++FTickCounter;
    switch (FState) {
    case TUpdateState::usIdle:
        if (FTickCounter >= FTicksPerCheck) {
            FTickCounter = 0;
            StartCheck();
        }
        break;
    case TUpdateState::usDownloading:
        PollWorker();
        break;
    case TUpdateState::usFailed:
        if (FTickCounter >= FTicksPerCheck) {
            FTickCounter = 0;
            SetState(TUpdateState::usIdle);
        }
        break;
    case TUpdateState::usChecking:
    case TUpdateState::usReady:
        break;
    }
}

// Starts a check without waiting for the tick count, also out of the pause after a failure. It
// does nothing while a check or download runs or a package is ready.
void TUpdateManager::CheckNow()
{
    if (FBusy || !FClient || FPublicKey.isEmpty() || FState == TUpdateState::usDownloading
        || FState == TUpdateState::usReady || LocalBuild <= 0 || LocalRelease <= 0)
        return;
    FTickCounter = 0;
    StartCheck();
}

void TUpdateManager::Reset()
{
    // The worker has to end first, because it writes FNextChunk itself and has to see the stop
    // flag until it is done.
    EndWorkers();
    FBusy = false;
    FStopRequested.store(false);
    FTickCounter = 0;
    FNextChunk.store(0);
    FInfo.Clear();
    // Answers still under way belong to the old generation and are dropped.
    ++FGeneration;
    SetState(TUpdateState::usIdle);
}

void TUpdateManager::Stop()
{
    // The partial file and its state stay on disk, so a later download can go on from there.
    FStopRequested.store(true);
    FEnabled = false;
    EndWorkers();
    if (FState == TUpdateState::usDownloading)
        SetState(TUpdateState::usIdle);
}

void TUpdateManager::EndWorkers()
{
    if (FDownloadThread) {
        FDownloadThread->requestInterruption();
        // Blocks the main thread, which meanwhile cannot deliver chunk answers. The worker still
        // ends, because AwaitChunk waits in steps and notices the interruption.
        FDownloadThread->wait();
        FDownloadThread.reset();
    }
    if (FVerifyThread) {
        // Separate from FStopRequested, so ending a verification does not stop the manager; it is
        // cleared again for the next one.
        FVerifyAbort.store(true);
        FVerifyThread->wait();
        FVerifyThread.reset();
        FVerifyAbort.store(false);
    }
}

void TUpdateManager::StartCheck()
{
    if (OnCheckStart)
        OnCheckStart();
    // Stays set until CheckDone, which keeps Tick and CheckNow from starting a second check.
    FBusy = true;
    SetState(TUpdateState::usChecking);
    const quint64 generation = ++FGeneration;
    FClient->ExecuteSQLAsync(
        kCheckSql, {Rtl::TVariant(LocalRelease), Rtl::TVariant(LocalBuild)},
        [self = QPointer<TUpdateManager>(this), generation](const Json::Value *AReply, const QString &AError) {
            if (!self || self->FGeneration != generation)
                return;
            const bool ok = DMAReply::Succeeded(AReply, AError);
            const QString error = ok ? QString()
                                  : !AError.isEmpty()
                                      ? AError
                                      : DMAReply::ErrorText(AReply, QStringLiteral("Сервер вернул ошибку проверки обновлений"));
            const Json::Value *rows = ok ? DMAReply::DataArray(AReply) : nullptr;
            const bool hasRow = rows && rows->Count() > 0;
            TUpdateInfo info = hasRow ? InfoFromRow(rows->At(0)) : TUpdateInfo();
            TUpdateManager *target = self.data();
            // The generation is compared again when the queued call runs, since a reset or a lost
            // connection can come in between.
            Threading::ForceQueue(target, [target, generation, hasRow, info = std::move(info), error] {
                if (target->FGeneration == generation)
                    target->CheckDone(hasRow, info, error);
            });
        });
}

void TUpdateManager::CheckDone(bool AHasRow, const TUpdateInfo &AInfo, const QString &AError)
{
    FBusy = false;
    if (FStopRequested.load())
        return;
    if (!AError.isEmpty()) {
        SetState(TUpdateState::usFailed);
        return;
    }
    if (!AHasRow) {
        SetState(TUpdateState::usIdle);
        return;
    }
    FInfo = AInfo;
    // The query asks for this already; the second test keeps an unexpected row from starting a
    // download. With local build 120, a row with build 120 ends in idle.
    if (FInfo.Build <= LocalBuild || FInfo.Release != LocalRelease) {
        SetState(TUpdateState::usIdle);
        return;
    }
    // The name becomes a path only once it is known to be a bare package name.
    if (!RowUsable(FInfo)) {
        SetState(TUpdateState::usFailed);
        return;
    }
    // The paths must be set before the signature test, because refusing a package deletes the
    // files they name.
    SetPaths();
    if (!SignatureValid(FInfo, FPublicKey)) {
        QFile::remove(FDoneFile);
        DiscardDownload();
        Refuse(TUpdateRefusal::urSignature);
        return;
    }
    PrepareFolder();
    if (QFileInfo::exists(FDoneFile)) {
        // Hashing a large package takes a while: off the main thread, the check still busy.
        FBusy = true;
        const quint64 generation = FGeneration;
        // The thread gets copies of the path, row and key. It may use the manager itself because
        // EndWorkers waits for it before the manager goes away.
        FVerifyThread.reset(QThread::create([this, generation, file = FDoneFile, info = FInfo, key = FPublicKey] {
            const TVerdict verdict = Verified(file, info, key, &FVerifyAbort);
            Threading::Queue(this, [this, generation, verdict] { ExistingPackageChecked(generation, verdict); });
        }));
        FVerifyThread->start();
        return;
    }
    StartDownload();
}

void TUpdateManager::ExistingPackageChecked(quint64 AGeneration, TVerdict AVerdict)
{
    // Returns before touching FVerifyThread, which may by now belong to a newer check.
    if (AGeneration != FGeneration)
        return;
    if (FVerifyThread) {
        // The thread queued this call as its last step and may not have finished; destroying a
        // QThread that still runs aborts the program.
        FVerifyThread->wait();
        FVerifyThread.reset();
    }
    FBusy = false;
    if (FStopRequested.load())
        return;
    if (AVerdict == TVerdict::vSound) {
        SetState(TUpdateState::usReady);
        if (OnReady)
            OnReady(this, FInfo, FDoneFile);
        return;
    }
    // A mismatched file is deleted and downloaded again, while a damaged program is refused, since
    // it matched the signed hash.
    QFile::remove(FDoneFile);
    if (AVerdict == TVerdict::vDamagedProgram) {
        Refuse(TUpdateRefusal::urDamagedProgram);
        return;
    }
    StartDownload();
}

void TUpdateManager::Refuse(TUpdateRefusal AWhy)
{
    QFile::remove(FDoneFile);
    DiscardDownload();
    SetState(TUpdateState::usFailed);
    // Tells the user once per package although every new check refuses it again. Just the latest
    // hash is remembered, so refusing A, then B, then A gives three notices.
    if (FRefusedHash == FInfo.FileHash)
        return;
    FRefusedHash = FInfo.FileHash;
    if (OnRefused)
        OnRefused(this, FInfo, AWhy);
}

// Call after RowUsable has accepted the name, which is joined to the folder as it is. "setup.exe"
// gives "setup.exe" for the finished file and "setup.part" for the partial one.
void TUpdateManager::SetPaths()
{
    FDoneFile = FWorkDir + FInfo.FileName;
    FPartFile = FWorkDir + ChangeFileExt(FInfo.FileName, QStringLiteral(".part"));
    FStateFile = FWorkDir + kStateFileName;
}

// Deletes the files in the work folder except the current package, its partial file and the state
// file, so nothing else should be kept there. Subfolders are left alone.
void TUpdateManager::PrepareFolder()
{
    QDir dir(FWorkDir);
    dir.mkpath(QStringLiteral("."));
    const QStringList keep{QFileInfo(FDoneFile).fileName(), QFileInfo(FPartFile).fileName(), kStateFileName};
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!keep.contains(name))
            dir.remove(name);
    }
}

void TUpdateManager::ReadResumePoint()
{
    FNextChunk.store(0);
    if (!QFileInfo::exists(FStateFile) || !QFileInfo::exists(FPartFile))
        return;
    Ini::TIniFile state;
    try {
        state = Ini::TIniFile::Load(FStateFile);
    } catch (const Rtl::Exception &) {
    }
    const QString hash = state.ReadString(kResumeSection, QStringLiteral("hash"), QString()).toLower();
    if (hash.compare(FInfo.FileHash, Qt::CaseInsensitive) != 0) {
        DiscardDownload();
        return;
    }
    qint64 next = state.ReadInteger(kResumeSection, QStringLiteral("next"), 0);
    const qint64 partSize = QFileInfo(FPartFile).size();
    // Trusts the file's length over the state: with next at 10, chunks of 1000 bytes and a partial
    // file of 7500, the download goes on from chunk 7.
    if (partSize < next * FInfo.ChunkSize)
        next = partSize / FInfo.ChunkSize;
    // A value equal to ChunkCount is allowed: the download loop then has nothing to fetch and goes
    // straight to verification.
    FNextChunk.store(int(std::clamp<qint64>(next, 0, FInfo.ChunkCount)));
}

void TUpdateManager::StartDownload()
{
    ReadResumePoint();
    SetState(TUpdateState::usDownloading);
    // Reset before the thread starts, or PollWorker could take the previous run's result for the
    // new one.
    FThreadDone.store(false);
    FThreadOk.store(false);
    FThreadVerdict.store(TVerdict::vMismatch);
    FDownloadThread = std::make_unique<TDownloadThread>(this, FInfo);
    FDownloadThread->start();
}

void TUpdateManager::PollWorker()
{
    if (!FDownloadThread) {
        if (!FStopRequested.load())
            StartDownload();
        return;
    }
    if (!FThreadDone.load())
        return;
    // FThreadDone is set inside run(), so the thread may still be finishing; the wait makes
    // deleting it valid.
    FDownloadThread->wait();
    FDownloadThread.reset();
    if (FStopRequested.load())
        SetState(TUpdateState::usIdle);
    else if (FThreadOk.load())
        FinishDownload(FThreadVerdict.load());
    else
        SetState(TUpdateState::usFailed);
}

void TUpdateManager::FinishDownload(TVerdict AVerdict)
{
    if (AVerdict == TVerdict::vDamagedProgram) {
        Refuse(TUpdateRefusal::urDamagedProgram);
        return;
    }
    if (AVerdict != TVerdict::vSound) {
        // The bytes do not match the signed row, so resuming would fail again; the next download
        // starts from chunk 0.
        DiscardDownload();
        SetState(TUpdateState::usFailed);
        return;
    }
    // QFile::rename does not overwrite an existing file, so an old one has to go first.
    if (QFileInfo::exists(FDoneFile))
        QFile::remove(FDoneFile);
    // If this fails, the partial file and its state remain, and a later check needs just to verify
    // and rename again.
    if (!QFile::rename(FPartFile, FDoneFile)) {
        SetState(TUpdateState::usFailed);
        return;
    }
    QFile::remove(FStateFile);
    // Ready is set before OnReady, so its handler can call RunInstaller directly.
    SetState(TUpdateState::usReady);
    if (OnReady)
        OnReady(this, FInfo, FDoneFile);
}

void TUpdateManager::DiscardDownload()
{
    QFile::remove(FPartFile);
    QFile::remove(FStateFile);
    FNextChunk.store(0);
}

bool TUpdateManager::RunInstaller(bool ASilent, QString *AError)
{
    // Builds the caller's message if one is wanted and returns false, so each failure can end with
    // one return.
    const auto fail = [AError](const QString &AWhy) {
        if (AError)
            *AError = AWhy + QStringLiteral(" Программа продолжает работу.");
        return false;
    };
    if (FState != TUpdateState::usReady)
        return fail(QStringLiteral("Обновление ещё не загружено."));
    if (!QFileInfo::exists(FDoneFile)) {
        // Back to idle, so a later check finds the package again and downloads it.
        SetState(TUpdateState::usIdle);
        return fail(QStringLiteral("Пакет обновления %1 пропал; он будет загружен снова.").arg(FDoneFile));
    }
    // Verified once more because the file may have changed since it was reported ready. This runs
    // on the main thread without a stop flag, so it blocks until the whole file is read.
    if (const TVerdict verdict =
            RowUsable(FInfo) ? Verified(FDoneFile, FInfo, FPublicKey, nullptr) : TVerdict::vMismatch;
        verdict != TVerdict::vSound) {
        QFile::remove(FDoneFile);
        DiscardDownload();
        SetState(TUpdateState::usFailed);
        return fail(verdict == TVerdict::vDamagedProgram
                        ? QStringLiteral("Пакет обновления повреждён: в нём нет программы, которую он установил бы.")
                        : QStringLiteral("Пакет обновления изменился после загрузки; он будет загружен снова."));
    }
    QFile package(FDoneFile);
    if (!package.setPermissions(package.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser))
        return fail(
            QStringLiteral("Пакет обновления %1 нельзя сделать исполняемым: %2").arg(FDoneFile, package.errorString()));
    // The log path is added as one list element, so spaces in the folder name need no quoting.
    const QStringList arguments = kInstallerSwitches.split(u' ') << QStringLiteral("/LOG=") + FWorkDir + kLogFileName;
    QWidget *window = ASilent ? nullptr : QApplication::activeWindow();
    if (window) {
        window->showMinimized();
        // Lets the minimizing take effect before the installer starts.
        QCoreApplication::processEvents();
    }
    QString startError;
    bool started = false;
    // When set, StartProcess replaces the real launch; it gives no error text, so a failure then
    // gets the shorter message.
    if (StartProcess) {
        started = StartProcess(FDoneFile, arguments, FWorkDir);
    } else {
        QProcess installer;
        installer.setProgram(FDoneFile);
        installer.setArguments(arguments);
        installer.setWorkingDirectory(FWorkDir);
        // Detached, so the installer goes on running after this program quits.
        started = installer.startDetached();
        startError = installer.errorString();
    }
    if (!started) {
        if (window)
            TovrinUtils::ForceForegroundWindow(window);
        return fail(startError.isEmpty()
                        ? QStringLiteral("Установщик %1 не запустился.").arg(FDoneFile)
                        : QStringLiteral("Установщик %1 не запустился: %2").arg(FDoneFile, startError));
    }
    // Keeps later ticks from starting new work while the program closes.
    FStopRequested.store(true);
    FEnabled = false;
    // Quitting is queued, so the caller gets its result first. The call has no owner, so removing
    // the manager's own queued calls does not cancel it.
    Threading::ForceQueue(nullptr, Quit ? Quit : std::function<void()>([] { QCoreApplication::quit(); }));
    return true;
}
