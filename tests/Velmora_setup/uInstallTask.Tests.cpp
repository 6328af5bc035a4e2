// The install steps, the package's payload and the silent run, in a home of the test's own.

#include "SetupTestSupport.h"

#include "Velmora_setup/uSilentSetup.h"

#include "TovrinUtils/TovrinUtils.Servers.h"

#include "Platform/Ini/Ini.File.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QFileInfo>
#include <QThread>

using namespace SetupTest;

namespace {

// Checks the install steps, the packing and reading of the client, the command line parser and the
// silent run by the files, logs and errors they leave. The fixtures take FFolders and FSource from
// TSetupFixture, and a test changes them or plants files before it calls InstallTaskProc or
// RunSilent. Two pieces of shared state steer the failures: the global hook gFailFileWrite makes
// chosen file writes fail, and a THeldMarker makes the client count as running for as long as it
// lives. Most checks compare whole files or folder listings, so an extra file or a changed byte
// shows up too.
const QStringList kInstalledFiles = {
    QStringLiteral(".cache/Velmora_2/images/img_men_avatar.png"),
    QStringLiteral(".cache/Velmora_2/images/img_women_avatar.png"),
    QStringLiteral(".config/Velmora_2/settings.ini"),
    QStringLiteral(".local/share/Velmora_2/History.txt"),
    QStringLiteral(".local/share/Velmora_2/Velmora_2"),
    QStringLiteral(".local/share/Velmora_2/Velmora_2.png"),
    QStringLiteral(".local/share/applications/Velmora_2.desktop"),
    QStringLiteral("Desktop/Velmora_2.desktop"),
};

class InstallTaskTest : public TSetupFixture {};

TEST_F(InstallTaskTest, FreshInstallWritesTheProgramItsFilesSettingsAndDesktopEntries)
{
    InstallTask::InstallTaskProc(FFolders, FSource);

    // The comparison covers order as well as content, so a new entry in kInstalledFiles has to go
    // in at its sorted place: capitals sort before small letters, which puts Velmora_2 ahead of
    // applications and Desktop after the dot folders. A temporary file left behind by the install
    // fails here as well.
    EXPECT_EQ(HomeFiles(), kInstalledFiles);
    // These folders are empty after an install, so the file listing above cannot show them and
    // they need a check of their own.
    for (const char *folder : {".cache/Velmora_2/logs", ".cache/Velmora_2/mail_cache", ".cache/Velmora_2/updates"})
        EXPECT_TRUE(QFileInfo(Home(folder)).isDir()) << folder;
    EXPECT_EQ(ReadAll(Home(".local/share/Velmora_2/Velmora_2")), kStandInClient);
    EXPECT_TRUE(QFileInfo(Home(".local/share/Velmora_2/Velmora_2")).isExecutable());

    const Ini::TIniFile settings = Ini::TIniFile::Load(Home(".config/Velmora_2/settings.ini"));
    for (const QString &key : TovrinUtils::kServerKeys)
        EXPECT_EQ(settings.ReadString(TovrinUtils::kSetupSection, key, QString()), TovrinUtils::kDefaultServerAddress) << qPrintable(key);
    // The fallback is true, the opposite of the expected value, so a missing key fails the check
    // and just a written false passes.
    EXPECT_FALSE(settings.ReadBool(TovrinUtils::kSetupSection, QStringLiteral("LastSessionIsLocal"), true));

    for (const char *entry : {".local/share/applications/Velmora_2.desktop", "Desktop/Velmora_2.desktop"}) {
        const QString text = QString::fromUtf8(ReadAll(Home(entry)));
        EXPECT_TRUE(text.startsWith(u"[Desktop Entry]\n")) << entry;
        // The line breaks at both ends of the pattern pin the whole line: the key starts it and
        // nothing follows the value. Exec carries the program in quotes, while Icon below is a
        // bare path.
        EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"%1\"\n").arg(Home(".local/share/Velmora_2/Velmora_2")))) << entry;
        EXPECT_TRUE(text.contains(QStringLiteral("\nIcon=%1\n").arg(Home(".local/share/Velmora_2/Velmora_2.png")))) << entry;
        // Many desktops start an entry lying on the desktop only when the file is executable, so
        // the mode matters as much as the text.
        EXPECT_TRUE(QFileInfo(Home(entry)).isExecutable()) << entry;
    }
}

// The server the workstation names stays; only the keys that name none get the build's server.
TEST_F(InstallTaskTest, AnExistingSettingsFileInAnyCaseKeepsItsServerAndNoSecondFileAppears)
{
    // The file differs from the default name in case and holds what a careless rewrite would lose:
    // a comment, CRLF line ends, a Cyrillic value and a section the installer has no use for. Of
    // the three server keys checked here, Common_Server is alone in being present.
    WriteAll(Home(".config/Velmora_2/Settings.ini"), "; mine\r\n[SETUP]\r\nCommon_Server=https://old:1/\r\nAuthCode=secret\r\n"
                                                     "LastAuthUser=Менеджер\r\n[GRIDS]\r\nvtaWO_ORDERS=1,2,3\r\n");
    InstallTask::InstallTaskProc(FFolders, FSource);

    // On a case-sensitive file system a write to settings.ini would add a second file beside
    // Settings.ini, and the listing would then have two names.
    EXPECT_EQ(QDir(Home(".config/Velmora_2")).entryList(QDir::Files), QStringList{QStringLiteral("Settings.ini")});
    const QString address = TovrinUtils::kDefaultServerAddress;
    EXPECT_EQ(QString::fromUtf8(ReadAll(Home(".config/Velmora_2/Settings.ini"))),
              QStringLiteral("; mine\r\n[SETUP]\r\nCommon_Server=https://old:1/\r\nAuthCode=secret\r\nLastAuthUser=Менеджер\r\n"
                             "ERP_Server=%1\r\nCRM_Server=%1\r\n[GRIDS]\r\nvtaWO_ORDERS=1,2,3\r\n")
                  .arg(address));
}

TEST_F(InstallTaskTest, InstallingAgainReplacesTheProgram)
{
    WriteAll(Home(".local/share/Velmora_2/Velmora_2"), "old program");
    InstallTask::InstallTaskProc(FFolders, FSource);
    EXPECT_EQ(ReadAll(Home(".local/share/Velmora_2/Velmora_2")), kStandInClient);
}

// A full disk at the Nth file, for every N until an install meets none: each run fails with the
// documented error or succeeds; no file is ever left half written, and an old program stays whole.
TEST_F(InstallTaskTest, AWriteFailureAtAnyFileLeavesNoPartialFileAndTheOldProgramWhole)
{
    // If an install makes five writes, runs 1 to 5 fail at one write each, and run 6 meets no
    // failure and ends the loop. The count is not written down here, so a new installed file needs
    // no change to the loop.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        // Each run starts from a home that holds the old program and nothing else; files left by
        // the run before would blur what this one wrote.
        QDir(Path("home")).removeRecursively();
        WriteAll(Home(".local/share/Velmora_2/Velmora_2"), "old program");
        int writes = 0;
        // The hook counts its calls and fails the one numbered failAt. The counter is captured by
        // reference, so it can be read after the install has ended.
        TovrinUtils::gFailFileWrite = [&](const QString &) { return ++writes == failAt; };
        bool failed = false;
        try {
            // An exception of a type other than EInOutError is not caught here and fails the test,
            // so the type is part of what is checked.
            InstallTask::InstallTaskProc(FFolders, FSource);
        } catch (const Rtl::EInOutError &e) {
            failed = true;
            EXPECT_TRUE(e.Message().contains(u"нет места на диске")) << qPrintable(e.Message());
        }
        // After a failure some of the files may be missing, but a name outside the list, such as a
        // temporary file, is an error.
        for (const QString &file : HomeFiles())
            EXPECT_TRUE(kInstalledFiles.contains(file)) << qPrintable(file);
        const QByteArray program = ReadAll(Home(".local/share/Velmora_2/Velmora_2"));
        // The program must equal one of the two texts in full; a truncated or mixed file matches
        // neither.
        EXPECT_TRUE(program == "old program" || program == kStandInClient);
        if (!failed) {
            EXPECT_EQ(HomeFiles(), kInstalledFiles);
            // This also catches a swallowed failure: had the hook fired without an exception,
            // writes would be at least failAt and the equality could not hold.
            EXPECT_EQ(failAt, writes + 1);
            break;
        }
        // The program is the first file written. A failure at write 1 therefore leaves the old
        // one, and a failure at write 2 or later finds the new one already in place. Moving the
        // program to a later step breaks this line.
        EXPECT_EQ(program, failAt == 1 ? QByteArray("old program") : kStandInClient);
    }
}

TEST_F(InstallTaskTest, TheDesktopEntryQuotesTheProgramAndReplacesTheLinkExtension)
{
    QDir().mkpath(Path("links"));
    // The folder name collects the characters that need care in a desktop entry: a space, a dollar
    // sign, a backslash, a double quote, a percent sign and a backtick.
    TovrinUtils::CreateShortcut(QStringLiteral("/opt/a b/$x\\\"50%`/Velmora_2"), Path("links/Velmora_2.exe"), QStringLiteral("--new"),
                                QStringLiteral("/opt/icon.png"));
    // The .exe of the requested link name is replaced, not extended: no Velmora_2.exe.desktop
    // appears.
    EXPECT_EQ(QDir(Path("links")).entryList(QDir::Files), QStringList{QStringLiteral("Velmora_2.desktop")});
    const QString text = QString::fromUtf8(ReadAll(Path("links/Velmora_2.desktop")));
    // Inside the quotes the dollar sign, backslash, double quote and backtick each get a
    // backslash, so the backslash and quote of the input become three backslashes and a quote. The
    // percent sign is doubled because a single one starts a field code in Exec. The argument --new
    // stays outside the quotes.
    EXPECT_TRUE(text.contains(u"\nExec=\"/opt/a b/\\$x\\\\\\\"50%%\\`/Velmora_2\" --new\n")) << qPrintable(text);
    // Path is the program's folder and takes none of the quoting that Exec needs: the same
    // characters stand there unchanged.
    EXPECT_TRUE(text.contains(u"\nPath=/opt/a b/$x\\\"50%`\n")) << qPrintable(text);
}

TEST_F(InstallTaskTest, FindSettingsFilePrefersTheExactNameAndIgnoresCaseOtherwise)
{
    const QString folder = Home(".config/Velmora_2");
    // With no settings file present the result is an empty string, not a proposed path, so a
    // caller can tell the two cases apart.
    EXPECT_TRUE(InstallTask::FindSettingsFile(folder).isEmpty());
    WriteAll(folder + QStringLiteral("/SETTINGS.INI"), "");
    // The returned path has the name as it is on disk, so a caller that writes to it changes the
    // existing file.
    EXPECT_EQ(InstallTask::FindSettingsFile(folder), folder + QStringLiteral("/SETTINGS.INI"));
    // Now both spellings exist side by side, which takes a case-sensitive file system; the exact
    // name must win whatever order the folder is listed in.
    WriteAll(folder + QStringLiteral("/settings.ini"), "");
    EXPECT_EQ(InstallTask::FindSettingsFile(folder), folder + QStringLiteral("/settings.ini"));
}

TEST_F(InstallTaskTest, AClientStartedMeanwhileFailsTheInstallBeforeTheProgramIsWritten)
{
    THeldMarker marker;
    // The call goes straight to InstallTaskProc, past the checks that the window and the silent
    // run make first, so the install has to notice the running client by itself.
    EXPECT_THROW(InstallTask::InstallTaskProc(FFolders, FSource), Rtl::Exception);
    EXPECT_FALSE(QFile::exists(Home(".local/share/Velmora_2/Velmora_2")));
}

TEST_F(InstallTaskTest, TheClientIsRunningWhileItsMarkerIsHeld)
{
    EXPECT_FALSE(InstallTask::IsClientRunning());
    {
        // The inner block ends the marker's life before the last check, which shows that the
        // answer follows the marker at the time of the call and is not remembered.
        THeldMarker marker;
        EXPECT_TRUE(InstallTask::IsClientRunning());
    }
    EXPECT_FALSE(InstallTask::IsClientRunning());
}

class PayloadTest : public TSetupFixture {};

TEST_F(PayloadTest, APackageCarriesTheClientAndRepackingReplacesIt)
{
    EXPECT_EQ(Payload::ReadProgram(Path("package")), kStandInClient);
    // ProgramSize gives the length of the installer's own part, not of the client: 17 bytes here,
    // which is also the offset where the packed client starts.
    EXPECT_EQ(Payload::ProgramSize(Path("package")), QByteArray("installer program").size());
    WriteAll(Path("client2"), "second client");
    // The source already carries a client, so this is a repack: the result must start with the
    // same installer bytes and yield the second client when read.
    Payload::WritePackage(Path("package"), Path("client2"), Path("package2"));
    EXPECT_EQ(Payload::ReadProgram(Path("package2")), "second client");
    EXPECT_TRUE(ReadAll(Path("package2")).startsWith("installer program"));
    // A package is itself the installer that the user starts, so it has to come out executable.
    EXPECT_TRUE(QFileInfo(Path("package2")).isExecutable());
}

TEST_F(PayloadTest, DamagedPackagesAreRefusedWithTheDefect)
{
    const QByteArray good = ReadAll(Path("package"));
    // A package is the installer's bytes, then the packed client, then a trailer of kTrailerSize
    // bytes. The offsets below are counted from the start of the packed client or from the start
    // of the trailer.
    const qsizetype streamStart = QByteArray("installer program").size();
    struct TCase {
        const char *Name;
        QByteArray Bytes;
        const char *Error;
    };
    QByteArray flipped = good;
    // XOR with a non-zero value changes the byte whatever it was, so the damage does not depend on
    // how the client happens to be packed.
    flipped[streamStart + 4] = char(flipped[streamStart + 4] ^ 0x5A);
    QByteArray wrongSize = good;
    // The two trailer edits are caught at different stages. The change at offset 8 passes the
    // check of the sizes and fails when the client is unpacked; the one at offset 7 is refused by
    // the check of the sizes.
    wrongSize[good.size() - Payload::kTrailerSize + 8] = char(wrongSize[good.size() - Payload::kTrailerSize + 8] + 1);
    QByteArray tooLarge = good;
    tooLarge[good.size() - Payload::kTrailerSize + 7] = char(0x40);
    // A file without a trailer is reported as an installer built without the program, not as
    // damage. The truncated case keeps three bytes of the packed client and the whole trailer, so
    // the recorded sizes no longer fit the file.
    const TCase cases[] = {
        {"NoPayload", "installer program", "собран без программы Velmora"},
        {"Truncated", good.mid(0, streamStart + 3) + good.right(Payload::kTrailerSize), "неверные размеры"},
        {"ChangedByte", flipped, "не распаковывается"},
        {"WrongProgramSize", wrongSize, "не распаковывается"},
        {"ImpossibleSize", tooLarge, "неверные размеры"},
    };
    for (const TCase &c : cases) {
        WriteAll(Path("bad"), c.Bytes);
        try {
            Payload::ReadProgram(Path("bad"));
            // Reached when ReadProgram returns instead of throwing. The failure is recorded and
            // the loop goes on, so one run reports all the cases that went wrong.
            ADD_FAILURE() << c.Name;
        } catch (const Rtl::Exception &e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Error))) << c.Name << ": " << qPrintable(e.Message());
        }
    }
}

TEST(SilentCommandLine, SwitchesAndErrors)
{
    using TMode = SilentSetup::TCommandLine::TMode;
    struct TCase {
        const char *Name;
        QStringList Arguments;
        TMode Mode;
        bool Restart;
        const char *Log;
        bool Bad;
    };
    // Switches match in any case, and /SP- is enough to choose the silent mode. A log path with a
    // space arrives as one argument and stays whole. --pack needs both of its file names and must
    // come first; an empty /LOG= and an unknown switch are errors, not ignored.
    const TCase cases[] = {
        {"NoArguments", {}, TMode::smWindow, false, "", false},
        {"UpdateSwitches", {"/SP-", "/RESTARTAPPLICATIONS", "/LOG=/tmp/a b.log"}, TMode::smSilent, true, "/tmp/a b.log", false},
        {"AnyCase", {"/sp-", "/log=x"}, TMode::smSilent, false, "x", false},
        {"Pack", {"--pack", "client", "out"}, TMode::smPack, false, "", false},
        {"PackWithoutOutput", {"--pack", "client"}, TMode::smWindow, false, "", true},
        {"PackAfterSwitch", {"/SP-", "--pack", "a", "b"}, TMode::smSilent, false, "", true},
        {"EmptyLog", {"/SP-", "/LOG="}, TMode::smSilent, false, "", true},
        {"Unknown", {"/VERYSILENT"}, TMode::smWindow, false, "", true},
    };
    for (const TCase &c : cases) {
        const SilentSetup::TCommandLine line = SilentSetup::ParseCommandLine(c.Arguments);
        EXPECT_EQ(!line.Error.isEmpty(), c.Bad) << c.Name;
        // For a faulty command line the error alone counts; the Mode, Restart and Log values of
        // those rows are not compared.
        if (c.Bad)
            continue;
        EXPECT_EQ(line.Mode, c.Mode) << c.Name;
        EXPECT_EQ(line.RestartApplications, c.Restart) << c.Name;
        EXPECT_EQ(line.LogFile, QString::fromUtf8(c.Log)) << c.Name;
    }
}

class SilentRunTest : public TSetupFixture {
protected:
    // A ready run with the fixture's folders and package; the tests change WaitMs or
    // RestartApplications on their own copy. The log lies outside the home, so it does not show up
    // in HomeFiles.
    SilentSetup::TSilentRun Job()
    {
        SilentSetup::TSilentRun job;
        job.Folders = FFolders;
        job.Source = FSource;
        job.LogFile = Path("setup.log");
        return job;
    }
};

TEST_F(SilentRunTest, AClientThatDoesNotEndLeavesEverythingAsItWas)
{
    THeldMarker marker;
    SilentSetup::TSilentRun job = Job();
    // With no time to wait, the run gives up at once on a marker that is held until the test ends.
    job.WaitMs = 0;
    EXPECT_EQ(SilentSetup::RunSilent(job), SilentSetup::ecClientStillRunning);
    EXPECT_TRUE(HomeFiles().isEmpty());
    EXPECT_TRUE(ReadAll(Path("setup.log")).contains("не закрылась"));
}

TEST_F(SilentRunTest, AFailedInstallIsLoggedWithItsReason)
{
    // The hook refuses each write it is asked about, yet the log below has its text, so logging
    // must not depend on the writer that installs the files.
    TovrinUtils::gFailFileWrite = [](const QString &) { return true; };
    EXPECT_EQ(SilentSetup::RunSilent(Job()), SilentSetup::ecInstallFailed);
    const QString log = QString::fromUtf8(ReadAll(Path("setup.log")));
    EXPECT_TRUE(log.contains(u"Не удалось завершить установку: Не удалось записать файл")) << qPrintable(log);
    EXPECT_FALSE(QFile::exists(Home(".local/share/Velmora_2/Velmora_2")));
}

// An update's install that fails after the client ended for it starts the program installed
// before, which stays whole, with the reason for the user: the workstation keeps a client.
TEST_F(SilentRunTest, AFailedUpdateStartsTheProgramInstalledBeforeWithTheReason)
{
    const QString record = Path("started");
    ASSERT_TRUE(QDir().mkpath(Home(".local/share/Velmora_2")));
    // The old program is a script that saves the reason from its environment. It writes to a .tmp
    // name and renames it, so the loop below cannot find a half-written record. The arg call fills
    // the four %1 places and leaves the %s of printf alone.
    WriteAll(Home(".local/share/Velmora_2/Velmora_2"),
             QStringLiteral("#!/bin/sh\nprintf '%s' \"$VELMORA_UPDATE_FAILED\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                 .arg(record)
                 .toUtf8());
    // Without the owner's execute permission the system would refuse to start the script, and the
    // record would not appear.
    QFile::setPermissions(Home(".local/share/Velmora_2/Velmora_2"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray before = ReadAll(Home(".local/share/Velmora_2/Velmora_2"));
    TovrinUtils::gFailFileWrite = [](const QString &) { return true; };
    SilentSetup::TSilentRun job = Job();
    job.RestartApplications = true;
    EXPECT_EQ(SilentSetup::RunSilent(job), SilentSetup::ecInstallFailed);
    // The started program is a process of its own, so its record can appear after RunSilent has
    // returned. The loop looks up to 100 times, 50 ms apart, about five seconds in all, and the
    // checks below then report a missing record.
    for (int i = 0; i < 100 && !QFile::exists(record); ++i)
        QThread::msleep(50);
    EXPECT_EQ(ReadAll(Home(".local/share/Velmora_2/Velmora_2")), before);
    EXPECT_TRUE(QString::fromUtf8(ReadAll(record)).startsWith(u"Не удалось записать файл"))
        << ReadAll(record).toStdString();
    EXPECT_TRUE(ReadAll(Path("setup.log")).contains("Запущена прежняя версия программы"));
}

} // namespace

namespace {

const QByteArray kDeploymentKeys = "credentials_secret=Office-Secret-23-Chars!\nlogin_salt=0123456789abcdef0123456789abcdef\n";

// The deployment file beside the package goes beside settings.ini for the user alone, with the
// certificate it names; comments and keys (the update keys among them) stay, ca_file names the copy.
TEST_F(InstallTaskTest, TheDeploymentFileBesideThePackageIsInstalledWithItsCertificate)
{
    QDir().mkpath(Path("stick/certs"));
    WriteAll(Path("stick/certs/office.pem"), "-----BEGIN CERTIFICATE-----\n");
    const QByteArray updates = "update_key=MCowBQYDK2VwAyEA\nupdate_check_heartbeats=12\n";
    WriteAll(Path("stick/deployment.conf"), "# office\n" + kDeploymentKeys + "ca_file=certs/office.pem\n" + updates);
    // The package is copied because DeploymentBeside looks in the folder of the package it is
    // given.
    QFile::copy(Path("package"), Path("stick/Velmora_setup"));
    FSource.PackageFile = Path("stick/Velmora_setup");
    FSource.DeploymentFile = InstallTask::DeploymentBeside(FSource.PackageFile);
    ASSERT_EQ(FSource.DeploymentFile, Path("stick/deployment.conf"));
    InstallTask::InstallTaskProc(FFolders, FSource);

    // The certificate is installed flat beside the file, so certs/office.pem becomes office.pem;
    // the old relative path would lead nowhere from the new folder. The other lines keep their
    // text and order.
    EXPECT_EQ(ReadAll(Home(".config/Velmora_2/deployment.conf")),
              "# office\n" + kDeploymentKeys + "ca_file=office.pem\n" + updates);
    // Qt reports the current user's rights in the User bits besides the Owner bits. Those are
    // masked out, and what remains must be the owner's read and write alone: a group, other or
    // execute bit fails.
    EXPECT_EQ(QFile::permissions(Home(".config/Velmora_2/deployment.conf")) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(ReadAll(Home(".config/Velmora_2/office.pem")), "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(InstallTask::DeploymentBeside(Path("package")), QString()) << "none beside this package";
}

// The office's server named by the deployment file goes into the server keys that name none; a
// key that names a server keeps it, as an update leaves a workstation on its server.
TEST_F(InstallTaskTest, TheServerOfTheDeploymentFileFillsTheServerKeysThatNameNone)
{
    WriteAll(Path("deployment.conf"), kDeploymentKeys + "server=https://office-server:9443/\n");
    FSource.DeploymentFile = Path("deployment.conf");
    InstallTask::InstallTaskProc(FFolders, FSource);
    const Ini::TIniFile fresh = Ini::TIniFile::Load(Home(".config/Velmora_2/settings.ini"));
    for (const QString &key : TovrinUtils::kServerKeys)
        EXPECT_EQ(fresh.ReadString(TovrinUtils::kSetupSection, key, QString()),
                  QStringLiteral("https://office-server:9443/"))
            << qPrintable(key);

    // The second install meets a key that names a server, which stays, and one that is present but
    // empty, which counts as naming none and is filled.
    WriteAll(Home(".config/Velmora_2/settings.ini"), "[SETUP]\r\nCommon_Server=https://kept:8085/\r\nERP_Server=\r\n");
    InstallTask::InstallTaskProc(FFolders, FSource);
    const Ini::TIniFile kept = Ini::TIniFile::Load(Home(".config/Velmora_2/settings.ini"));
    EXPECT_EQ(kept.ReadString(TovrinUtils::kSetupSection, QStringLiteral("Common_Server"), QString()),
              QStringLiteral("https://kept:8085/"));
    EXPECT_EQ(kept.ReadString(TovrinUtils::kSetupSection, QStringLiteral("ERP_Server"), QString()),
              QStringLiteral("https://office-server:9443/"));
}

// A deployment file that the client would refuse stops the install with the reason, and none
// is installed.
TEST_F(InstallTaskTest, AFaultyDeploymentFileIsRefusedWithItsReason)
{
    struct TCase {
        const char *Name;
        QByteArray Text;
        const char *Reason;
    };
    // The Reason is the part of the message that lets the user find the fault: the missing or
    // unknown key, the certificate, the address or the line number. An address needs its scheme,
    // and plain HTTP is refused.
    const TCase cases[] = {
        {"certificate missing", kDeploymentKeys + "ca_file=none.pem\n", "не читается сертификат"},
        {"no secret", "login_salt=0123456789abcdef0123456789abcdef\n", "credentials_secret"},
        {"unknown key", kDeploymentKeys + "password=x\n", "неизвестный ключ password"},
        {"not key=value", kDeploymentKeys + "just a line\n", "в строке 3"},
        {"server not an address", kDeploymentKeys + "server=office-server:8085\n", "адрес сервера office-server:8085"},
        {"server over plain HTTP", kDeploymentKeys + "server=http://office-server:8085/\n", "в строке 3"},
    };
    for (const TCase &c : cases) {
        WriteAll(Path("deployment.conf"), c.Text);
        FSource.DeploymentFile = Path("deployment.conf");
        try {
            InstallTask::InstallTaskProc(FFolders, FSource);
            ADD_FAILURE() << c.Name << ": installed";
        } catch (const TovrinUtils::ESetupError &e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Reason))) << c.Name << ": " << e.Message().toStdString();
        }
        // The home is not cleared between cases, so a file installed by one case would fail the
        // later ones too.
        EXPECT_FALSE(QFileInfo::exists(Home(".config/Velmora_2/deployment.conf"))) << c.Name;
    }
}

} // namespace
