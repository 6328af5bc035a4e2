// The self-update against the real data server: packages signed with a key of the test's own and
// published with `dataserver publish-update`, some of them spoiled afterwards in the system
// database, then checked, downloaded, resumed, verified and started.

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umUpdateManager.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.DataServerSuite.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/DataServer/DataServer.UpdatePackage.h"
#include "Platform/Ini/Ini.File.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace UpdateTest;

constexpr int kChunk = 4096;
constexpr int kChunkCount = 10;
// Nine whole chunks and a short tail: 9 * 4096 + 1000 = 37864 bytes. The tail makes the file end
// inside its tenth chunk, so a size worked out as chunks times chunk size (40960) would be wrong,
// and the tests compare against this value.
constexpr int kPackageSize = kChunk * (kChunkCount - 1) + 1000;
// Has to stay above the LocalBuild of 1 that MakeManager sets, or no package would count as an
// update.
constexpr int kPublishedBuild = 7;
// Upper limit of one wait on the queue; a wait ends as soon as its condition holds, so a large
// value costs time just in a failing test.
constexpr int kWaitMs = 60000;


// Each published package has a release of its own, so a test picks its package by the release
// its manager runs.
enum TRelease : int {
    // The number of a release is used as it stands in three places: as the release added to the
    // firm's database, as APP_RELEASE in the SQL of Spoil, and as LocalRelease of the manager
    // under test.
    rGood = 11,
    rWrongHash = 12,
    rForeignKey = 13,
    rChangedChunk = 14,
    rEscapingName = 15,
    rRecorder = 16,
    rInstaller = 17,
    rNoProgram = 18,
};

// The installer this build made; empty until it is built.
QString SetupProgramPath()
{
    // The path is relative to the folder of the test program, not to the current directory. An
    // empty result makes PublishAll leave the installer package out and the installer test skip
    // itself, so an unbuilt setup is not a failure.
    const QFileInfo info(QCoreApplication::applicationDirPath() + QStringLiteral("/../../Velmora_setup/Velmora_setup"));
    return info.isExecutable() ? info.canonicalFilePath() : QString();
}

// The client an installer package carries in the tests: it records where it runs from.
const QByteArray kTestClient = QByteArrayLiteral(
    "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$VELMORA_TEST_RECORD.tmp\" && mv \"$VELMORA_TEST_RECORD.tmp\" "
    "\"$VELMORA_TEST_RECORD\"\n");

// A program that records the arguments it was started with, one a line, in $VELMORA_TEST_RECORD.
const QByteArray kRecorder = QByteArrayLiteral(
    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$VELMORA_TEST_RECORD.tmp\" && mv \"$VELMORA_TEST_RECORD.tmp\" "
    "\"$VELMORA_TEST_RECORD\"\n");

// The hex digits come out in lower case. The resume test writes this hash to the state file in
// upper case and still expects a resume, so the manager has to compare hashes without regard to
// case.
QString Sha256(const QByteArray &AData)
{
    return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Sha256).toHex());
}

// State comes in two lifetimes. The server, the keys and the packages are static and made once per
// suite, while the work folder, the login and the manager belong to one test. Derived fixtures
// publish another set of packages by giving their own SetUpTestSuite, which hides this one and
// calls SetUpPublished.
class TUpdateManagerTest : public IndyHttpTest::TDataServerSuite {
protected:
    // Each suite publishes only the packages its tests run: every publication is a start of the
    // server's program and of its database engine.
    static void SetUpTestSuite()
    {
        // A TEST_F of this fixture that runs a further release needs it in this list; otherwise
        // there is no package for its manager to find and the check ends in usIdle.
        SetUpPublished({rGood, rWrongHash, rRecorder, rInstaller});
    }
    static void TearDownTestSuite()
    {
        // Deleting the object removes the folder with the keys and packages. The pointer and the
        // error text are cleared because the derived suites share these statics: a stale error
        // would fail the next suite's tests in SetUp.
        delete FFiles;
        FFiles = nullptr;
        FPublishError.clear();
        TDataServerSuite::TearDownTestSuite();
    }

    static void SetUpPublished(const std::vector<TRelease> &AReleases)
    {
        // The server comes up first because publishing needs its data folder. If it did not start,
        // FFiles stays null and nothing is published; TearDownTestSuite copes with that, as
        // deleting a null pointer does nothing.
        TDataServerSuite::SetUpTestSuite();
        if (!FServer || !FStartError.isEmpty())
            return;
        FFiles = new QTemporaryDir;
        // An empty list means the server alone: no keys, no packages and no stop and restart. An
        // error is kept rather than raised here, and SetUp reports it in each test of the suite.
        FPublishError = AReleases.empty() ? QString() : PublishAll(AReleases);
    }

    // Valid from the moment SetUpPublished has created FFiles until TearDownTestSuite; outside
    // that span the pointer is null.
    static QString File(const QString &AName) { return FFiles->filePath(AName); }

    // Works in a fixed order: keys, package files, server stopped, releases added, packages
    // published, rows spoiled, server restarted. It gives up at the first error and returns its
    // text; an empty string is success.
    static QString PublishAll(const std::vector<TRelease> &AReleases)
    {
        const auto published = [&](TRelease ARelease) {
            return std::find(AReleases.begin(), AReleases.end(), ARelease) != AReleases.end();
        };
        // The "test" pair is needed in any case, since its public half is what the managers trust.
        // The "foreign" pair is made just for the release signed with it.
        QStringList keys{QStringLiteral("test")};
        if (published(rForeignKey))
            keys << QStringLiteral("foreign");
        // MakeKeyPair takes the path without a suffix; the code below reads the private half as
        // .pem and the public half as .pub beside it.
        for (const QString &key : keys) {
            if (QString error = MakeKeyPair(File(key)); !error.isEmpty())
                return error;
        }
        FPublicKey = ReadFile(File(QStringLiteral("test.pub")));
        // Kept in memory as well as on disk: the tests compare the downloaded file with these
        // bytes and cut partial files from them.
        FPackage = SoundPackageBytes(35, kPackageSize, kPublishedBuild);
        // The recorder is a shell script, and the added "exit 0" ends it there, so package bytes
        // that follow the script are not run as commands.
        if (!WriteFile(File(QStringLiteral("Velmora_setup-2.0.11.7")), FPackage) ||
            !WriteFile(File(QStringLiteral("Velmora_setup-recorder")),
                       DataServer::PackageWithProgram(WithPackageBuild(kRecorder + "exit 0\n", kPublishedBuild),
                                                      kPackedProgram)))
            return QStringLiteral("cannot write the packages");

        // The embedded engine holds the databases alone: published while the server is down, each
        // package into a release of its own that the firm's database runs.
        FServer->Stop();
        QList<int> releases;
        for (TRelease release : AReleases)
            releases << int(release);
        if (QString error = AddFirmReleases(*FServer, releases); !error.isEmpty())
            return error;
        // Key is the bare name of a pair, completed with .pem or .pub when publishing. ChunkSize
        // defaults to the small test chunk, which turns a package of 37864 bytes into ten
        // downloads.
        struct TPackage {
            TRelease Release;
            QString File;
            QString Key;
            int ChunkSize = kChunk;
        };
        const QString package = File(QStringLiteral("Velmora_setup-2.0.11.7"));
        // Six entries share one sound file. At this point rForeignKey differs from rGood by its
        // key alone; rWrongHash, rChangedChunk, rEscapingName and rNoProgram are published sound
        // and altered later by Spoil. The loop below drops the releases that were not asked for.
        std::vector<TPackage> all{
            {rGood, package, QStringLiteral("test")},
            {rWrongHash, package, QStringLiteral("test")},
            {rForeignKey, package, QStringLiteral("foreign")},
            {rChangedChunk, package, QStringLiteral("test")},
            {rEscapingName, package, QStringLiteral("test")},
            {rNoProgram, package, QStringLiteral("test")},
            {rRecorder, File(QStringLiteral("Velmora_setup-recorder")), QStringLiteral("test")},
        };
        // The real installer carrying a test client, when it is built.
        if (const QString setup = SetupProgramPath(); !setup.isEmpty() && published(rInstaller)) {
            const QString client = File(QStringLiteral("client.sh"));
            if (!WriteFile(client, kTestClient))
                return QStringLiteral("cannot write the test client");
            const QString installer = File(QStringLiteral("Velmora_setup-2.0.17.7"));
            if (QString error = RunProgram(setup, {QStringLiteral("--pack"), client, installer}); !error.isEmpty())
                return error;
            // Belongs between --pack, which creates the file, and Publish: changing the file after
            // publication would no longer match the published hash.
            if (!SetPackageBuild(installer, kPublishedBuild))
                return QStringLiteral("cannot write the installer's build");
            // Replaces the 4096-byte chunks with the manager's default size, so the installer test
            // also covers a download in chunks of that size.
            all.push_back({rInstaller, installer, QStringLiteral("test"), TUpdateManager::kDefaultChunkSize});
        }
        for (const TPackage &p : all) {
            if (!published(p.Release))
                continue;
            // Publishing gets both halves of the same pair, so rForeignKey is accepted here too.
            // The mismatch shows up at the client, which holds test.pub.
            if (QString error = Publish(*FServer, {p.File, File(p.Key + QStringLiteral(".pem")), kPublishedBuild,
                                                   int(p.Release), p.ChunkSize, File(p.Key + QStringLiteral(".pub"))});
                !error.isEmpty())
                return error;
        }
        // Spoil alters published rows, so it runs after the loop, and it opens the database file
        // itself, so it runs before the restart. It writes the updates for its four releases at
        // once; those for a release that this suite did not publish match no rows.
        if (published(rWrongHash) || published(rChangedChunk) || published(rEscapingName) || published(rNoProgram)) {
            if (QString error = Spoil(); !error.isEmpty())
                return error;
        }
        return FServer->Restart() ? QString() : FServer->Error();
    }

    // Rows a faulty or hostile publisher could have written: a hash that is not the package's,
    // a chunk that differs from the package, a name that leaves the download folder, an installer
    // that carries no client program (as publish-update wrote them before it checked). All but
    // the chunk carry a valid signature, so only the client's other checks can stop them.
    static QString Spoil()
    {
        // One manifest is signed three times, with fields changed in between. Whatever is not
        // assigned again carries over from the step before, so the order of these assignments
        // matters.
        DataServer::TUpdateManifest manifest;
        manifest.Build = kPublishedBuild;
        manifest.Release = rWrongHash;
        manifest.FileName = QStringLiteral("Velmora_setup-2.0.11.7");
        manifest.FileSize = kPackageSize;
        // A well-formed SHA-256, just of other bytes. The signature over it is valid, so the
        // download runs to its end and fails at the comparison with the finished file.
        manifest.FileHash = Sha256("not the package");
        QString error;
        const QByteArray key = ReadFile(File(QStringLiteral("test.pem")));
        const QString wrongHashSignature = DataServer::SignManifest(manifest, key, error);
        // Set aside because FileHash is overwritten for the next two manifests, while the script
        // further down still needs this value.
        const QString wrongHash = manifest.FileHash;
        manifest.Release = rEscapingName;
        manifest.FileName = QStringLiteral("../Velmora_setup-2.0.11.7");
        // The true hash goes back in, which leaves the name as the one thing wrong with this
        // package.
        manifest.FileHash = Sha256(FPackage);
        const QString escapingSignature = DataServer::SignManifest(manifest, key, error);
        // The filler is shorter by the build line that is added to it, so the whole is again 37864
        // bytes. With the same size and the same ten chunks, the published rows can be updated in
        // place and FILE_SIZE stays right.
        const QByteArray noProgram =
            WithPackageBuild(PackageBytes(36, kPackageSize - kPackageBuildLineSize), kPublishedBuild);
        manifest.Release = rNoProgram;
        manifest.FileName = QStringLiteral("Velmora_setup-2.0.11.7");
        manifest.FileHash = Sha256(noProgram);
        const QString noProgramSignature = DataServer::SignManifest(manifest, key, error);
        if (wrongHashSignature.isEmpty() || escapingSignature.isEmpty() || noProgramSignature.isEmpty())
            return error;
        // FileHash still holds the hash of noProgram here, as that manifest was filled in last.
        QString noProgramChunks = QStringLiteral("UPDATE APPLICATION SET FILE_HASH = '%1', FILE_SIGNATURE = '%2' WHERE "
                                                 "APP_RELEASE = %3;\n")
                                      .arg(manifest.FileHash, noProgramSignature)
                                      .arg(int(rNoProgram));
        // The last round asks for 4096 bytes from offset 36864, and mid() returns the 1000 that
        // are left. Base64 has no percent sign, so the later arg() calls cannot take inserted
        // chunk text for a placeholder.
        for (int chunk = 0; chunk < kChunkCount; ++chunk)
            noProgramChunks +=
                QStringLiteral("UPDATE APP_UPDATE_CHUNKS SET CHUNK_B64 = '%1' WHERE CHUNK_NO = %2 AND PARENT_ID = "
                               "(SELECT ID FROM APPLICATION WHERE APP_RELEASE = %3);\n")
                    .arg(QString::fromLatin1(noProgram.mid(chunk * kChunk, kChunk).toBase64()))
                    .arg(chunk)
                    .arg(int(rNoProgram));
        // Chunk 3, bytes 12288 to 16383, is replaced by other bytes of the same length. Size and
        // chunk count still fit and the signed manifest is untouched, so the change shows in the
        // hash of the whole file. The new file name is the one signed above; a different spelling
        // would break the signature instead of testing the name.
        QByteArray script =
            QStringLiteral("UPDATE APPLICATION SET FILE_HASH = '%1', FILE_SIGNATURE = '%2' WHERE APP_RELEASE = %3;\n"
                           "UPDATE APPLICATION SET FILE_NAME = '../Velmora_setup-2.0.11.7', FILE_SIGNATURE = '%4' "
                           "WHERE APP_RELEASE = %5;\n"
                           "UPDATE APP_UPDATE_CHUNKS SET CHUNK_B64 = '%6' WHERE CHUNK_NO = 3 AND PARENT_ID = "
                           "(SELECT ID FROM APPLICATION WHERE APP_RELEASE = %7);\nCOMMIT;\n")
                .arg(wrongHash, wrongHashSignature)
                .arg(int(rWrongHash))
                .arg(escapingSignature)
                .arg(int(rEscapingName))
                .arg(QString::fromLatin1(PackageBytes(99, kChunk).toBase64()))
                .arg(int(rChangedChunk))
                .toUtf8();
        // Placed ahead of the closing COMMIT, so these updates are committed together with the
        // others.
        script.insert(script.lastIndexOf("COMMIT;"), noProgramChunks.toUtf8());
        if (!WriteFile(File(QStringLiteral("spoil.sql")), script))
            return QStringLiteral("cannot write the script");
        // The database is named by its plain file path, with no host in front, which is why the
        // server has to be down at this point.
        return RunProgram(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                               QStringLiteral("-i"), File(QStringLiteral("spoil.sql")),
                                               QDir(FServer->DataDir()).filePath(QStringLiteral("COMM.fdb"))});
    }

    void SetUp() override
    {
        TDataServerSuite::SetUp();
        // An ASSERT or a skip in the base SetUp returns from that function alone, so this one has
        // to look for itself before it uses the server.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(FPublishError.isEmpty()) << FPublishError.toStdString();
        FClient = std::make_unique<TSQLRestClient>(FServer->Url(), QString(), QStringLiteral("COMM"));
        const TAuthResult login = FClient->Login(QStringLiteral("dbCOMM"), FServer->Password(QStringLiteral("COMM")));
        ASSERT_TRUE(login.Success) << login.ErrorMessage.toStdString();
        // The folder does not exist yet; the manager has to create it. It lies two levels down so
        // that a name starting with "../" would land in cache/, still inside FWork, where a test
        // can look for it.
        FWorkDir = FWork.filePath(QStringLiteral("cache/updates"));
    }
    void TearDown() override
    {
        // The manager goes before the client it was given by pointer. Calls still in the queue are
        // then run here, so that they do not turn up in the next test.
        FManager.reset();
        FClient.reset();
        while (Threading::ProcessPendingCalls()) {
        }
    }

    // A manager of the given release with the test's key, its states and starts recorded.
    TUpdateManager &MakeManager(int ARelease, QByteArray AKey = {})
    {
        // The old manager is destroyed before the new one opens the same folder. References
        // returned by earlier calls are dangling from here on, so a test must not go back to its
        // first manager after making a second.
        FManager.reset();
        FStates.clear();
        FStarts.clear();
        FQuits = 0;
        // An empty key stands for the test's own key. A manager without a key therefore cannot be
        // made here and has to be constructed directly.
        FManager = std::make_unique<TUpdateManager>(AKey.isEmpty() ? FPublicKey : AKey, FWorkDir);
        FManager->SetClient(FClient.get());
        // Build 1 is below the published 7, so the package counts as newer. The release decides
        // which package is found.
        FManager->LocalBuild = 1;
        FManager->LocalRelease = ARelease;
        // NextChunk is read at the moment the download is announced, before a chunk has arrived,
        // so FFirstChunk is the place the download starts or resumes from.
        FManager->OnState = [this](QObject *, TUpdateState AState) {
            FStates.push_back(AState);
            if (AState == TUpdateState::usDownloading)
                FFirstChunk = FManager->NextChunk();
        };
        // Nothing is run: program and arguments are noted as one line and true reports a
        // successful start. Tests that want a real start set StartProcess to null.
        FManager->StartProcess = [this](const QString &AProgram, const QStringList &AArguments, const QString &) {
            FStarts << AProgram + u' ' + AArguments.join(u' ');
            return true;
        };
        // Counts instead of ending the test program.
        FManager->Quit = [this] { ++FQuits; };
        return *FManager;
    }

    // Runs the queue, ticking a downloading manager, until the download or check has settled.
    bool Settle()
    {
        // A new manager is already usIdle, so idle counts as settled just when a state change has
        // been recorded. Ticks are given in usDownloading alone; the ticks a test counts in
        // usFailed or usIdle are thus its own.
        return ThreadingTest::PumpMainUntil(
            [this] {
                if (FManager->State() == TUpdateState::usDownloading)
                    FManager->Tick();
                return FManager->State() == TUpdateState::usReady || FManager->State() == TUpdateState::usFailed
                       || (FManager->State() == TUpdateState::usIdle && !FStates.empty());
            },
            kWaitMs);
    }

    QString WorkFile(const QString &AName) const { return QDir(FWorkDir).filePath(AName); }
    // The partial file is named after the package, with the final ".7" replaced by ".part".
    QString PartFile() const { return WorkFile(QStringLiteral("Velmora_setup-2.0.11.part")); }
    QString StateFile() const { return WorkFile(TUpdateManager::kStateFileName); }
    QString DoneFile() const { return WorkFile(QStringLiteral("Velmora_setup-2.0.11.7")); }

    // Writes the resume record in the layout the manager reads: the package's hash, the first
    // chunk still to fetch and the chunk count. The work folder must exist before the call.
    void WriteState(const QString &AHash, int ANext) const
    {
        Ini::TIniFile state;
        state.WriteString(QStringLiteral("resume"), QStringLiteral("hash"), AHash);
        state.WriteInteger(QStringLiteral("resume"), QStringLiteral("next"), ANext);
        state.WriteInteger(QStringLiteral("resume"), QStringLiteral("total"), kChunkCount);
        state.Save(StateFile());
    }

    // A pointer rather than an object, so that the folder lives exactly as long as the suite and
    // is removed in TearDownTestSuite, not at the end of the program.
    static inline QTemporaryDir *FFiles = nullptr;
    static inline QString FPublishError;
    static inline QByteArray FPublicKey;
    static inline QByteArray FPackage;

    // A fresh folder per test, removed with the fixture, so no partial file or state file passes
    // from one test to another.
    QTemporaryDir FWork;
    QString FWorkDir;
    std::unique_ptr<TSQLRestClient> FClient;
    std::unique_ptr<TUpdateManager> FManager;
    std::vector<TUpdateState> FStates;
    QStringList FStarts;
    int FQuits = 0;
    // MakeManager does not reset it: it keeps the value of the last download that began, so it
    // says something about a second manager just when that one downloads too.
    int FFirstChunk = -1;
};

using enum TUpdateState;

TEST_F(TUpdateManagerTest, PublishedPackageDownloadsInChunksAndBecomesReady)
{
    TUpdateManager &manager = MakeManager(rGood);
    std::vector<qint64> progress;
    // One call per stored chunk, with the bytes so far: 4096, 8192 and so on up to 36864, then
    // 37864 for the short tail.
    manager.OnProgress = [&](QObject *, qint64 ADone, qint64 ATotal) {
        EXPECT_EQ(ATotal, kPackageSize);
        progress.push_back(ADone);
    };
    TUpdateInfo readyInfo;
    QString readyPath;
    manager.OnReady = [&](QObject *, const TUpdateInfo &AInfo, const QString &APath) {
        readyInfo = AInfo;
        readyPath = APath;
    };
    manager.CheckNow();
    ASSERT_TRUE(Settle());
    // A state is reported when it changes, so usDownloading appears once although ten chunks
    // arrive.
    EXPECT_EQ(FStates, (std::vector{usChecking, usDownloading, usReady}));
    EXPECT_EQ(FFirstChunk, 0);
    EXPECT_EQ(progress.size(), size_t(kChunkCount));
    EXPECT_EQ(progress.back(), kPackageSize);
    EXPECT_EQ(readyPath, DoneFile());
    EXPECT_EQ(manager.ReadyFile(), DoneFile());
    EXPECT_EQ(readyInfo.Build, kPublishedBuild);
    EXPECT_EQ(readyInfo.VersionStr(), QStringLiteral("2.0.11"));
    EXPECT_EQ(readyInfo.ChunkCount, kChunkCount);
    EXPECT_EQ(ReadFile(DoneFile()), FPackage);
    // Once the package is complete neither the partial file nor the state file may stay, or a
    // later start could try to resume a finished download.
    EXPECT_FALSE(QFileInfo::exists(PartFile()));
    EXPECT_FALSE(QFileInfo::exists(StateFile()));

    // Found complete at the next start: ready without a download.
    TUpdateManager &again = MakeManager(rGood);
    again.CheckNow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(FStates, (std::vector{usChecking, usReady}));

    // Started with the installer's switches, the log in the download folder, the program ended.
    EXPECT_TRUE(again.RunInstaller(false));
    EXPECT_EQ(FStarts, QStringList{DoneFile() + QStringLiteral(" /SP- /RESTARTAPPLICATIONS /LOG=")
                                   + WorkFile(QStringLiteral("update.log"))});
    EXPECT_TRUE(QFileInfo(DoneFile()).permissions() & QFileDevice::ExeOwner);
    // The quit goes through the main queue: RunInstaller has returned, yet the count is still 0
    // until the pending calls are run.
    EXPECT_EQ(FQuits, 0);
    while (Threading::ProcessPendingCalls()) {
    }
    EXPECT_EQ(FQuits, 1);
    // A started installer stops the manager.
    for (int i = 0; i < 2 * TUpdateManager::kTicksPerCheck; ++i)
        again.Tick();
    EXPECT_EQ(again.State(), usReady);
    EXPECT_FALSE(again.Enabled());
}

// Chunks already on their way may still be stored after the stop: the state file names the
// first one missing, and the next start goes on from there.
TEST_F(TUpdateManagerTest, InterruptedAfterChunkFiveResumesWhereTheStateFileSays)
{
    TUpdateManager &first = MakeManager(rGood);
    // Six chunks make 24576 bytes, which is reached when chunk 5 is stored. Further chunks may
    // still report progress after the stop, and the test of Enabled() keeps Stop from being called
    // again.
    first.OnProgress = [&](QObject *, qint64 ADone, qint64) {
        if (ADone >= 6 * kChunk && first.Enabled())
            first.Stop();
    };
    first.CheckNow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(first.State(), usIdle);
    EXPECT_FALSE(QFileInfo::exists(DoneFile()));
    // The default of -1 fails the next check if there is no state file or no entry in it.
    const int next = Ini::TIniFile::Load(StateFile()).ReadInteger(QStringLiteral("resume"), QStringLiteral("next"), -1);
    EXPECT_GE(next, 6);
    EXPECT_LT(next, kChunkCount);
    // State file and partial file have to agree exactly: with next at 6 the file holds 24576
    // bytes, chunks 0 to 5 and no part of a seventh.
    EXPECT_EQ(QFileInfo(PartFile()).size(), qint64(next) * kChunk);

    TUpdateManager &second = MakeManager(rGood);
    second.CheckNow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(FFirstChunk, next);
    EXPECT_EQ(second.State(), usReady);
    EXPECT_EQ(ReadFile(DoneFile()), FPackage);
}

// One situation found on disk before the manager starts, and the chunk its download must begin
// with. Name becomes part of the test's name, where gtest accepts letters and digits but no
// spaces.
struct TResumeCase {
    const char *Name;
    // Bytes of the package already in the partial file, and whether they are the package's own.
    int PartBytes;
    // Governs two things together: the bytes put into the partial file and the hash written to the
    // state file.
    bool ForeignHash;
    // -1: no state file.
    int StateNext;
    int ExpectedFirst;
};

class TUpdateResumeTest : public TUpdateManagerTest, public ::testing::WithParamInterface<TResumeCase> {
protected:
    // These cases need the sound package alone, which saves the other publications.
    static void SetUpTestSuite() { SetUpPublished({rGood}); }
};

TEST_P(TUpdateResumeTest, DownloadStartsWhereTheStateAndThePartialFileAgree)
{
    const TResumeCase &c = GetParam();
    // The files are written before there is a manager that could create the folder.
    ASSERT_TRUE(QDir().mkpath(FWorkDir));
    // Foreign bytes must not survive a restart from chunk 0.
    ASSERT_TRUE(WriteFile(PartFile(), c.ForeignHash ? PackageBytes(7, c.PartBytes) : FPackage.left(c.PartBytes)));
    // The upper-case hash is still the package's own and must be taken as a match.
    if (c.StateNext >= 0)
        WriteState(c.ForeignHash ? Sha256("another package") : Sha256(FPackage).toUpper(), c.StateNext);
    TUpdateManager &manager = MakeManager(rGood);
    manager.CheckNow();
    ASSERT_TRUE(Settle());
    // The first chunk shows where the download began; the comparison of the whole file below shows
    // that the bytes kept from before were the right ones.
    EXPECT_EQ(FFirstChunk, c.ExpectedFirst);
    EXPECT_EQ(manager.State(), usReady);
    EXPECT_EQ(ReadFile(DoneFile()), FPackage);
}

// With a matching hash the expected start is the smaller of the state's number and the whole
// chunks in the file. A partial file of 14336 bytes holds three whole chunks, so a state of 6
// gives 3 and the half chunk is fetched anew. The complete 37864 bytes hold nine, so even a state
// of 99 gives 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, TUpdateResumeTest,
    ::testing::Values(TResumeCase{"MatchingState", 6 * kChunk, false, 6, 6},
                      TResumeCase{"ForeignStateHashRestartsAtZero", 6 * kChunk, true, 6, 0},
                      TResumeCase{"ShortPartialFileResumesAtItsLastWholeChunk", 3 * kChunk + kChunk / 2, false, 6, 3},
                      // A complete file is shorter than its chunks: the last one comes again.
                      TResumeCase{"CompleteFileFetchesTheLastChunkAgain", kPackageSize, false, 99, kChunkCount - 1},
                      TResumeCase{"NoStateFileStartsAtZero", 6 * kChunk, false, -1, 0}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TUpdateManagerTest, WrongHashFailsThenIdlesAfterThirtyTicksAndChecksAfterThirtyMore)
{
    TUpdateManager &manager = MakeManager(rWrongHash);
    // Counting from 1 gives one tick fewer than kTicksPerCheck, so the single tick after the loop
    // is the one that must start the check. The loops below use the same count.
    for (int i = 1; i < TUpdateManager::kTicksPerCheck; ++i)
        manager.Tick();
    EXPECT_TRUE(FStates.empty());
    manager.Tick();
    EXPECT_EQ(manager.State(), usChecking);
    ASSERT_TRUE(Settle());
    // The download comes before the failure because a wrong hash can be found just when the whole
    // file is there.
    EXPECT_EQ(FStates, (std::vector{usChecking, usDownloading, usFailed}));
    EXPECT_FALSE(QFileInfo::exists(PartFile()));
    EXPECT_FALSE(QFileInfo::exists(StateFile()));
    EXPECT_FALSE(QFileInfo::exists(DoneFile()));
    // The resume point is back at 0, so the next attempt does not build on the rejected bytes.
    EXPECT_EQ(manager.NextChunk(), 0);

    // A failure is followed by a pause of kTicksPerCheck ticks in usFailed and then the usual wait
    // of as many in usIdle, so the next check starts after twice that number. Settle gave no ticks
    // after the failure, so the count starts at zero.
    for (int i = 1; i < TUpdateManager::kTicksPerCheck; ++i)
        manager.Tick();
    EXPECT_EQ(manager.State(), usFailed);
    manager.Tick();
    EXPECT_EQ(manager.State(), usIdle);
    for (int i = 1; i < TUpdateManager::kTicksPerCheck; ++i)
        manager.Tick();
    EXPECT_EQ(manager.State(), usIdle);
    manager.Tick();
    EXPECT_EQ(manager.State(), usChecking);
    // A check is under way, and an installer may be started from usReady alone.
    EXPECT_FALSE(manager.RunInstaller(false));
    EXPECT_TRUE(FStarts.isEmpty());
}

// One altered package and how its refusal must look from outside: found before or after the
// download, and reported through OnRefused or not.
struct TRefusedCase {
    const char *Name;
    TRelease Release;
    // Whether chunks were fetched before the package was refused.
    bool Downloads;
    // Whether the refusal is told (a signature not of the release key, a package without a sound
    // program), once however often it is checked, and why.
    bool Told = false;
    // Compared inside the OnRefused handler, so it has no effect in a case where Told is false.
    TUpdateRefusal Why = TUpdateRefusal::urSignature;
};

class TUpdateRefusedTest : public TUpdateManagerTest, public ::testing::WithParamInterface<TRefusedCase> {
protected:
    // One of the four comes from the foreign key, the other three from Spoil, which this list also
    // sets off.
    static void SetUpTestSuite() { SetUpPublished({rForeignKey, rChangedChunk, rEscapingName, rNoProgram}); }
};

TEST_P(TUpdateRefusedTest, NeverStartsAnything)
{
    const TRefusedCase &c = GetParam();
    TUpdateManager &manager = MakeManager(c.Release);
    int told = 0;
    manager.OnRefused = [&](QObject *, const TUpdateInfo &AInfo, TUpdateRefusal AWhy) {
        ++told;
        EXPECT_EQ(AInfo.Build, kPublishedBuild);
        EXPECT_EQ(AWhy, c.Why);
    };
    manager.CheckNow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(manager.State(), usFailed);
    // Tells a refusal based on the manifest, with no chunk fetched, from one that needs the
    // downloaded file.
    EXPECT_EQ(std::find(FStates.begin(), FStates.end(), usDownloading) != FStates.end(), c.Downloads);
    // The check after the pause finds the same package.
    for (int i = 0; i < 2 * TUpdateManager::kTicksPerCheck; ++i)
        manager.Tick();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(told, c.Told ? 1 : 0);
    EXPECT_FALSE(manager.RunInstaller(false));
    EXPECT_TRUE(FStarts.isEmpty());
    EXPECT_EQ(FQuits, 0);
    // Nothing is left behind, inside the folder or beside it.
    const QStringList left = QDir(FWorkDir).entryList(QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(FWork.filePath(QStringLiteral("cache/Velmora_setup-2.0.11.7"))));
}

// A foreign signature and a bad name are refused before the first chunk, a changed chunk and a
// package without a program after the last. The user is told about the foreign signature and the
// absent program; the other two fail silently.
INSTANTIATE_TEST_SUITE_P(Cases, TUpdateRefusedTest,
                         ::testing::Values(TRefusedCase{"SignedWithAnotherKey", rForeignKey, false, true},
                                           TRefusedCase{"ChangedChunk", rChangedChunk, true},
                                           TRefusedCase{"NameLeavingTheFolder", rEscapingName, false},
                                           // The installer it would start fails without the client and
                                           // leaves the workstation without one: never offered.
                                           TRefusedCase{"CarriesNoProgram", rNoProgram, true, true,
                                                        TUpdateRefusal::urDamagedProgram}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TUpdateManagerTest, PackageCheckedAgainBeforeItStarts)
{
    TUpdateManager &manager = MakeManager(rGood);
    manager.CheckNow();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(manager.State(), usReady);
    QByteArray spoiled = FPackage;
    // Flips one bit and leaves the size as it was, so a check of the length would not notice; the
    // contents have to be hashed again.
    spoiled[100] = char(spoiled[100] ^ 1);
    ASSERT_TRUE(WriteFile(DoneFile(), spoiled));
    EXPECT_FALSE(manager.RunInstaller(false));
    EXPECT_EQ(manager.State(), usFailed);
    // The altered file is removed, so the next manager cannot find it ready and has to download
    // afresh.
    EXPECT_FALSE(QFileInfo::exists(DoneFile()));
    EXPECT_TRUE(FStarts.isEmpty());

    // A package gone since it was ready: idle, nothing started.
    TUpdateManager &again = MakeManager(rGood);
    again.CheckNow();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(again.State(), usReady);
    ASSERT_TRUE(QFile::remove(DoneFile()));
    EXPECT_FALSE(again.RunInstaller(false));
    // A vanished file ends in usIdle, without the pause of usFailed, since no bad package was
    // seen.
    EXPECT_EQ(again.State(), usIdle);
    EXPECT_TRUE(FStarts.isEmpty());
}

TEST_F(TUpdateManagerTest, NothingToOfferOrNothingKnownLeavesTheManagerIdle)
{
    TUpdateManager &manager = MakeManager(rGood);
    // Outside the ready state nothing starts and nothing changes.
    EXPECT_FALSE(manager.RunInstaller(false));
    EXPECT_TRUE(FStates.empty());
    // A build that is not above the client's.
    manager.LocalBuild = kPublishedBuild;
    manager.CheckNow();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(FStates, (std::vector{usChecking, usIdle}));
    // Release or build unknown: never a check.
    for (const auto &[release, build] : {std::pair{0, 1}, std::pair{int(rGood), 0}}) {
        TUpdateManager &unknown = MakeManager(release);
        unknown.LocalBuild = build;
        unknown.CheckNow();
        for (int i = 0; i < 2 * TUpdateManager::kTicksPerCheck; ++i)
            unknown.Tick();
        EXPECT_TRUE(FStates.empty());
    }
    // No client: ticks do nothing.
    TUpdateManager &offline = MakeManager(rGood);
    offline.SetClient(nullptr);
    for (int i = 0; i < 2 * TUpdateManager::kTicksPerCheck; ++i)
        offline.Tick();
    EXPECT_TRUE(FStates.empty());
    // No release key named by the deployment: never a check.
    TUpdateManager keyless(QByteArray(), FWorkDir);
    keyless.SetClient(FClient.get());
    keyless.LocalBuild = 1;
    keyless.LocalRelease = rGood;
    int changes = 0;
    keyless.OnState = [&](QObject *, TUpdateState) { ++changes; };
    keyless.CheckNow();
    for (int i = 0; i < 2 * TUpdateManager::kTicksPerCheck; ++i)
        keyless.Tick();
    EXPECT_EQ(changes, 0);
}

// The real start: a signed program, run detached in the download folder with the switches.
TEST_F(TUpdateManagerTest, ReadyPackageRunsDetachedWithTheInstallerSwitches)
{
    TUpdateManager &manager = MakeManager(rRecorder);
    // Null makes the manager start the program itself. Quit stays replaced, so the test program
    // goes on running.
    manager.StartProcess = nullptr;
    manager.CheckNow();
    ASSERT_TRUE(Settle());
    ASSERT_EQ(manager.State(), usReady);
    const QString record = FWork.filePath(QStringLiteral("arguments"));
    // The started program inherits its environment at the start, so the variable has to be set
    // before RunInstaller and can be removed right after it.
    qputenv("VELMORA_TEST_RECORD", record.toUtf8());
    EXPECT_TRUE(manager.RunInstaller(true));
    qunsetenv("VELMORA_TEST_RECORD");
    // The quit is queued and the recorder writes its three lines: wait for both.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil(
        [&] { return FQuits > 0 && QFileInfo::exists(record) && ReadFile(record).count('\n') == 3; }, kWaitMs));
    // The switches are the same three in the same order as with RunInstaller(false) in the first
    // test.
    EXPECT_EQ(ReadFile(record), (QStringList{QStringLiteral("/SP-"), QStringLiteral("/RESTARTAPPLICATIONS"),
                                             QStringLiteral("/LOG=") + WorkFile(QStringLiteral("update.log"))})
                                    .join(u'\n')
                                    .toUtf8()
                                    + '\n');
    EXPECT_EQ(FQuits, 1);
}

// The whole way: the ready installer runs silently in a temporary home, installs the client it
// carries into the user's folders and starts it again.
TEST_F(TUpdateManagerTest, ReadyInstallerInstallsSilentlyAndStartsTheClientAgain)
{
    if (SetupProgramPath().isEmpty())
        GTEST_SKIP() << "Velmora_setup is not built";
    QTemporaryDir home;
    const QString record = home.filePath(QStringLiteral("started"));
    // Holds the former values for the restore below; a null value means the variable was not set
    // and has to be removed again, not set to empty.
    std::vector<std::pair<const char *, QByteArray>> saved;
    // The manager reads these variables for its folders and the installer inherits them, so the
    // download, the installed client and its menu entry stay inside the temporary home.
    for (const auto &[name, value] :
         {std::pair{"HOME", home.path()}, std::pair{"XDG_DATA_HOME", home.filePath(QStringLiteral("data"))},
          std::pair{"XDG_CACHE_HOME", home.filePath(QStringLiteral("cache"))},
          std::pair{"XDG_CONFIG_HOME", home.filePath(QStringLiteral("config"))},
          std::pair{"XDG_RUNTIME_DIR", home.path()}, std::pair{"VELMORA_TEST_RECORD", record}}) {
        saved.emplace_back(name, qgetenv(name));
        qputenv(name, value.toUtf8());
    }
    // Asked for after the variables are set, as it depends on XDG_CACHE_HOME. MakeManager passes
    // FWorkDir on, so this must also come before it.
    FWorkDir = TUpdateManager::DefaultWorkDir();
    EXPECT_EQ(FWorkDir, home.filePath(QStringLiteral("cache/Velmora_2/updates/")));
    TUpdateManager &manager = MakeManager(rInstaller);
    manager.StartProcess = nullptr;
    manager.CheckNow();
    // The results are gathered in flags and asserted after the restore: an ASSERT here would leave
    // the test at once, with the environment still pointing into a folder about to be deleted.
    // Each step runs just when the one before it succeeded.
    const bool settled = Settle();
    const bool ready = manager.State() == usReady;
    const bool started = ready && manager.RunInstaller(true);
    const bool clientStarted = started && ThreadingTest::PumpMainUntil([&] { return QFileInfo::exists(record); }, kWaitMs);
    for (const auto &[name, value] : saved) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ASSERT_TRUE(settled && ready);
    ASSERT_TRUE(started);
    ASSERT_TRUE(clientStarted) << ReadFile(WorkFile(QStringLiteral("update.log"))).toStdString();
    const QString installed = home.filePath(QStringLiteral("data/Velmora_2/Velmora_2"));
    // The test client records its own path, which shows that the installed copy was started and
    // not the script it was packed from.
    EXPECT_EQ(ReadFile(record), installed.toUtf8() + '\n');
    EXPECT_EQ(ReadFile(installed), kTestClient);
    EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral("data/applications/Velmora_2.desktop"))));
    EXPECT_TRUE(QFileInfo::exists(WorkFile(QStringLiteral("update.log"))));
    EXPECT_EQ(FQuits, 1);
}

TEST_F(TUpdateManagerTest, PublishRefusesANameThatIsNotABarePackageName)
{
    int code = 0;
    // The data folder given here is the one with the keys and packages, not the running server's,
    // so its databases are not touched. The name must be refused before a database is needed.
    const QString output = RunProgram(IndyHttpTest::DataServerPath(),
                               {QStringLiteral("publish-update"), QStringLiteral("--data"), FFiles->path(),
                                QStringLiteral("--key"), File(QStringLiteral("test.pem")), QStringLiteral("--package"),
                                File(QStringLiteral("Velmora_setup-2.0.11.7")), QStringLiteral("--file-name"),
                                QStringLiteral("../Velmora_setup-x"), QStringLiteral("--version"), QStringLiteral("2.0.1"),
                                QStringLiteral("--build"), QStringLiteral("9"), QStringLiteral("--release"),
                                QStringLiteral("1")},
                               &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(output.contains(QStringLiteral("is not a name of a Velmora_setup package"))) << output.toStdString();
}

// ---- The data module's part ----

class TRecordingMainForm final : public IfrmMAIN_FORM {
public:
    void SetUpdateProgress(double AFraction) override { Progress.push_back(AFraction); }
    void SetUpdateState(TUpdateState AState, const QString &AVersion, int ABuild) override
    {
        States.push_back(AState);
        Version = AVersion;
        Build = ABuild;
    }
    // The data module holds back its message about a failed update until the main window shows;
    // true lets it through as soon as this form is set.
    bool IsShownOnce() const override { return true; }
    std::vector<double> Progress;
    std::vector<TUpdateState> States;
    QString Version;
    int Build = 0;
};

class TDMAUpdateTest : public TUpdateManagerTest {
protected:
    // The module's own manager finds no package: the server alone.
    static void SetUpTestSuite() { SetUpPublished({}); }

    void SetUp() override
    {
        TUpdateManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FOldCache = qgetenv("XDG_CACHE_HOME");
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        // Both variables and the deployment file have to be in place before TDMA is created,
        // because its update manager takes its folder, key and interval from them.
        qputenv("XDG_CACHE_HOME", FWork.filePath(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", FWork.filePath(QStringLiteral("config")).toUtf8());
        // The deployment names the release key and a check every third heartbeat.
        const QString deployment = FWork.filePath(QStringLiteral("config/Velmora_2/deployment.conf"));
        QDir().mkpath(QFileInfo(deployment).path());
        ASSERT_TRUE(WriteFile(deployment, "credentials_secret=Secret-Of-23-Characters\n"
                                          "login_salt=0123456789abcdef0123456789abcdef\n"
                                          "update_key=MCowBQYDK2VwAyEA4Bou58Ulj8VS64hhN8d4PD4lljUJ4KFyHZWGHZjnRyQ=\n"
                                          "update_check_heartbeats=3\n"));
        QFile::setPermissions(deployment, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Global state and open toasts outlive a fixture, so they are cleared before the module is
        // created; the toast checks below compare the complete list.
        gPrimary = TgPrimary();
        ToastEngine().CloseAll();
        gShell.MainForm = &FMainForm;
        FDMA = std::make_unique<TDMA>();
    }
    void TearDown() override
    {
        // The module goes first, while the form, the environment and FClient still exist: its
        // manager may hold that client, which the base TearDown destroys at the end. gShell is
        // then reset because it points to a member of this fixture.
        FDMA.reset();
        gShell = TShellServices();
        ToastEngine().CloseAll();
        gPrimary = TgPrimary();
        qputenv("XDG_CACHE_HOME", FOldCache);
        if (FOldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", FOldConfig);
        TUpdateManagerTest::TearDown();
    }

    // Must match update_check_heartbeats in the deployment text above.
    static constexpr int kDeploymentHeartbeats = 3;
    QByteArray FOldCache;
    QByteArray FOldConfig;
    TRecordingMainForm FMainForm;
    std::unique_ptr<TDMA> FDMA;
};

TEST_F(TDMAUpdateTest, HeartbeatTicksWaitForLoadsSavesAndShutdown)
{
    TUpdateManager *manager = FDMA->FUpdateManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->LocalBuild, gPrimary.AppBuild);
    EXPECT_EQ(manager->WorkDir(), FWork.filePath(QStringLiteral("cache/Velmora_2/updates/")));
    manager->SetClient(FClient.get());
    // No firm database's release offered anything: the check finds no row.
    manager->LocalRelease = 99;
    const auto heartbeats = [&](int ACount) {
        for (int i = 0; i < ACount; ++i)
            FDMA->OnHeartbeatTick(nullptr);
    };
    // Heartbeats during a load or a save must not count at all. Many more than three pass here,
    // and afterwards it still takes three full ones: two leave the manager idle and the third
    // starts the check.
    FDMA->SetServerLoadingInProgress(true);
    heartbeats(TUpdateManager::kTicksPerCheck);
    FDMA->SetServerLoadingInProgress(false);
    FDMA->BeginSaveGuard();
    heartbeats(TUpdateManager::kTicksPerCheck);
    FDMA->EndSaveGuard();
    EXPECT_EQ(manager->State(), usIdle);
    // The deployment's interval: the third heartbeat checks.
    heartbeats(kDeploymentHeartbeats - 1);
    EXPECT_EQ(manager->State(), usIdle);
    heartbeats(1);
    EXPECT_EQ(manager->State(), usChecking);
    EXPECT_EQ(FMainForm.States, std::vector{usChecking});
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return manager->State() == usIdle; }, kWaitMs));
    EXPECT_EQ(FMainForm.States, (std::vector{usChecking, usIdle}));
    // Takes back the client that the fixture owns and only lent to the module's manager.
    manager->SetClient(nullptr);
}

// Started again by the installer of an update that failed: the user is told once, with the reason.
TEST_F(TDMAUpdateTest, AFailedUpdateIsToldOnceTheMainWindowShows)
{
    // The module made in SetUp was created without the variable, so a new one is needed that finds
    // it at its start.
    FDMA.reset();
    gPrimary = TgPrimary();
    qputenv(TovrinUtils::kUpdateFailureVariable,
            QStringLiteral("Не удалось записать файл Velmora_2: диск заполнен").toUtf8());
    gShell.MainForm = nullptr;
    FDMA = std::make_unique<TDMA>();
    EXPECT_FALSE(qEnvironmentVariableIsSet(TovrinUtils::kUpdateFailureVariable)) << "not handed on to what it starts";
    FDMA->OnHeartbeatTick(nullptr);
    EXPECT_TRUE(ToastEngine().Toasts().empty()) << "told only once the main window shows";
    gShell.MainForm = &FMainForm;
    // Two heartbeats with the window present must give one toast, as the list below holds a single
    // entry.
    FDMA->OnHeartbeatTick(nullptr);
    FDMA->OnHeartbeatTick(nullptr);
    QStringList texts;
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        texts << toast->Title() + u'|' + toast->Message();
    EXPECT_EQ(texts, QStringList{QStringLiteral(
                         "Обновление не установлено|Установка обновления не удалась: Не удалось записать "
                         "файл Velmora_2: диск заполнен. Работает прежняя версия программы.")});
}

TEST_F(TDMAUpdateTest, ReadyUpdateIsOfferedInToastsAndProgressReachesTheButton)
{
    TUpdateInfo info;
    info.Version = QStringLiteral("2.0.11");
    info.Build = 7;
    info.Mandatory = true;
    // The handlers are called directly, without a server package behind them; just the version,
    // the build and the mandatory flag are filled in.
    FDMA->OnUpdaterReady(nullptr, info, QString());
    QStringList texts;
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        texts << toast->Message();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Версия 2.0.11 (сборка 7). Нажмите «Обновить» в шапке программы"),
                                  QStringLiteral("Рекомендуем установить его сегодня")}));
    FDMA->OnUpdaterProgress(nullptr, 1, 4);
    // A total of 0 gives no fraction and must send nothing to the form. The call before it sends 1
    // of 4, so 0.25 is the one value recorded.
    FDMA->OnUpdaterProgress(nullptr, 0, 0);
    EXPECT_EQ(FMainForm.Progress, std::vector{0.25});
}

} // namespace
