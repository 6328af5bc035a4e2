/*
 * Gives an installer test a home of its own and something to install. TSetupFixture points the
 * home and XDG variables into a temporary folder, builds a package there and only then asks for
 * the default folders, so that they fall inside it; TearDown puts the variables back. The
 * environment belongs to the whole process, so two such tests cannot share one at the same time.
 */
#pragma once

#include "Velmora_setup/uInstallTask.h"
#include "Velmora_setup/uPayload.h"

#include "Platform/RunMarker/RunMarker.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A home of its own per test: HOME and the XDG folders in a temporary folder, and an installer
// package carrying a stand-in client that notes in $HOME/client-started that it ran.
namespace SetupTest {

inline const QByteArray kStandInClient = "#!/bin/sh\necho \"$PWD\" > \"$HOME/client-started\"\n";

// A missing or unreadable file gives the same empty bytes as an empty one, so a caller can poll
// until something is there.
inline QByteArray ReadAll(const QString &AName)
{
    QFile file(AName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteAll(const QString &AName, const QByteArray &ABytes)
{
    QDir().mkpath(QFileInfo(AName).path());
    QFile file(AName);
    // ASSERT_TRUE needs a function returning void and leaves only this one: the caller carries on
    // after a failed open.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ABytes);
}

// A package in AFolder carrying a stand-in client, so that the window's install button can be
// pressed; its path.
inline QString WriteStandInPackage(const QString &AFolder)
{
    const QDir folder(AFolder);
    WriteAll(folder.filePath(QStringLiteral("base")), "base");
    WriteAll(folder.filePath(QStringLiteral("client")), "client");
    Payload::WritePackage(folder.filePath(QStringLiteral("base")), folder.filePath(QStringLiteral("client")),
                          folder.filePath(QStringLiteral("package")));
    return folder.filePath(QStringLiteral("package"));
}

// Holds the client's run marker as a running client does, until destroyed.
class THeldMarker {
public:
    THeldMarker()
    {
        // O_CLOEXEC keeps programs started by the test from inheriting the descriptor. A flock
        // lock lasts while a duplicate of it is open, so a child could otherwise hold the marker
        // past the destructor.
        FFd = ::open(QFile::encodeName(RunMarker::MarkerPath(RunMarker::kClientMarker)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd >= 0)
            ::flock(FFd, LOCK_SH);
    }
    ~THeldMarker()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would close the same descriptor a second time.
    THeldMarker(const THeldMarker &) = delete;
    THeldMarker &operator=(const THeldMarker &) = delete;

private:
    int FFd = -1;
};

class TSetupFixture : public ::testing::Test {
protected:
    static constexpr const char *kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};

    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        for (const char *name : kVariables) {
            FOld.push_back(qgetenv(name));
            // qgetenv gives empty bytes both for an unset variable and for one set to nothing;
            // this flag lets TearDown tell them apart.
            FHadOld.push_back(qEnvironmentVariableIsSet(name));
        }
        qputenv("HOME", Path("home").toUtf8());
        qputenv("XDG_DATA_HOME", Path("home/.local/share").toUtf8());
        qputenv("XDG_CACHE_HOME", Path("home/.cache").toUtf8());
        qputenv("XDG_CONFIG_HOME", Path("home/.config").toUtf8());
        qputenv("XDG_RUNTIME_DIR", Path("run").toUtf8());
        QDir().mkpath(Path("run"));
        QDir().mkpath(Path("home"));
        WriteAll(Path("client"), ClientProgram());
        WriteAll(Path("base"), "installer program");
        Payload::WritePackage(Path("base"), Path("client"), Path("package"));
        FFolders = InstallTask::TSetupFolders::Default();
        FSource.PackageFile = Path("package");
    }
    void TearDown() override
    {
        TovrinUtils::gFailFileWrite = nullptr;
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (FHadOld[i])
                qputenv(kVariables[i], FOld[i]);
            else
                qunsetenv(kVariables[i]);
        }
    }
    // Called from SetUp, not from a constructor, so an override in a derived fixture decides what
    // is packed.
    virtual QByteArray ClientProgram() const { return kStandInClient; }

    QString Path(const char *ARelative) const { return FDir.filePath(QString::fromUtf8(ARelative)); }
    QString Home(const char *ARelative) const { return Path("home/") + QString::fromUtf8(ARelative); }
    // Every file under the home, relative to it, sorted.
    QStringList HomeFiles() const
    {
        QStringList files;
        const QDir home(Path("home"));
        // Hidden is needed to enter .local, .cache and .config. Empty folders do not appear in the
        // list.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << home.relativeFilePath(it.next());
        files.sort();
        return files;
    }

    QTemporaryDir FDir;
    std::vector<QByteArray> FOld;
    std::vector<bool> FHadOld;
    InstallTask::TSetupFolders FFolders;
    TovrinUtils::TResourceSource FSource;
};

} // namespace SetupTest
