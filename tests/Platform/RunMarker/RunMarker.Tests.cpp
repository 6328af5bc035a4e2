/*
 * Checks that a named run marker reads as held while a process owns it and as free once the last
 * owner is gone. The fixture points XDG_RUNTIME_DIR at a temporary folder, so the lock files stay
 * apart from those of a running client. Most of the evidence comes from real child processes: a
 * test starts a holder, probes from this process, then closes the holder's input so that it exits
 * and its lock goes with it.
 */
#include "Platform/RunMarker/RunMarker.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test in a runtime folder of its own.
class RunMarkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FOldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", FDir.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", FOldRuntime); }

    // A program that holds the marker until its input closes, started and holding it.
    std::unique_ptr<QProcess> StartHolder(const QString &AName)
    {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(VELMORA_RUN_MARKER_HOLDER), {AName});
        EXPECT_TRUE(process->waitForStarted(10000));
        // Output may arrive in pieces, so this waits until a whole line is there; ten seconds
        // without new data ends the loop, and the check on the text then fails.
        while (!process->canReadLine() && process->waitForReadyRead(10000)) {
        }
        // The holder prints this line after taking the lock, so a probe made after this point
        // cannot come too early.
        EXPECT_EQ(process->readLine().trimmed(), QByteArray("held"));
        return process;
    }
    static void Stop(QProcess &AProcess)
    {
        // End of input makes the holder's read return 0, which ends its loop and gives exit code
        // 0.
        AProcess.closeWriteChannel();
        EXPECT_TRUE(AProcess.waitForFinished(10000));
        EXPECT_EQ(AProcess.exitCode(), 0);
    }

    QTemporaryDir FDir;
    QByteArray FOldRuntime;
};

TEST_F(RunMarkerTest, MarkerPath_IsALockFileInTheRuntimeFolder)
{
    EXPECT_EQ(RunMarker::MarkerPath(RunMarker::kClientMarker), FDir.filePath(QStringLiteral("Velmora_2_Running.lock")));
}

TEST_F(RunMarkerTest, Probe_NobodyBeforeAndAfterTheProgramsRun)
{
    const QString name = QStringLiteral("probe_nobody");
    EXPECT_FALSE(RunMarker::IsMarkerHeld(name)) << "no lock file yet";
    auto holder = StartHolder(name);
    EXPECT_TRUE(RunMarker::IsMarkerHeld(name));
    Stop(*holder);
    EXPECT_TRUE(QFileInfo::exists(RunMarker::MarkerPath(name)));
    EXPECT_FALSE(RunMarker::IsMarkerHeld(name)) << "the lock file stays, the lock goes with the process";
}

TEST_F(RunMarkerTest, SecondCopy_RunsAndTheProbeSeesEitherCopy)
{
    const QString name = QStringLiteral("two_copies");
    auto first = StartHolder(name);
    auto second = StartHolder(name);
    EXPECT_TRUE(RunMarker::IsMarkerHeld(name));
    Stop(*first);
    EXPECT_TRUE(RunMarker::IsMarkerHeld(name)) << "the second copy still holds it";
    Stop(*second);
    EXPECT_FALSE(RunMarker::IsMarkerHeld(name));
}

TEST_F(RunMarkerTest, CreateMarker_InThisProcessIsSeenAndRepeatable)
{
    const QString name = QStringLiteral("in_process");
    ASSERT_TRUE(RunMarker::CreateMarker(name));
    EXPECT_TRUE(RunMarker::CreateMarker(name));
    EXPECT_TRUE(RunMarker::IsMarkerHeld(name));
}

TEST_F(RunMarkerTest, CreateMarker_UnwritableFolderFails)
{
    // The parent folder "missing" does not exist either, so no lock file can be created there.
    // TearDown puts the variable back.
    qputenv("XDG_RUNTIME_DIR", FDir.filePath(QStringLiteral("missing/folder")).toUtf8());
    EXPECT_FALSE(RunMarker::CreateMarker(QStringLiteral("nowhere")));
    EXPECT_FALSE(RunMarker::IsMarkerHeld(QStringLiteral("nowhere")));
}

} // namespace
