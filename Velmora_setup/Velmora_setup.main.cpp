// Velmora_setup installs the client for the current user.
//
// Command line (switches in any case):
//   Velmora_setup                       the installer's window.
//   Velmora_setup /SP- [/RESTARTAPPLICATIONS] [/LOG=<file>]
//                                       silent: no window; waits up to 30 s for the client to
//                                       end (its run marker free), installs into the default
//                                       folders, writes the log to <file> (replaced) and with
//                                       /RESTARTAPPLICATIONS starts the installed client.
//                                       Exit code 0 done, 1 install failed, 2 bad command line,
//                                       3 client still running (nothing changed), 4 installed
//                                       but the client did not start.
//   Velmora_setup --pack <client> <package>
//                                       writes <package>: this installer carrying <client>.
//
// The installer's executable holds "VELMORA_SETUP_BUILD=" and its build number in five digits
// (DataServer::PackageBuildStamp); publish-update refuses a package whose number is not --build.
//
// Package layout: the installer's executable, then the client program as one zlib stream
// (RFC 1950), then a 32-byte trailer: the stream's size and the program's size, each a 64-bit
// little-endian integer, and the 16 ASCII bytes "VELMORA_PAYLOAD1". An installer without the
// trailer carries no client; packing a package again replaces its client.
//
// Deployment: a deployment.conf beside the package (or, in the window, one the user chooses) is
// installed beside settings.ini, mode 0600, with the certificate file its ca_file names.
//
// Folders: the program in $XDG_DATA_HOME/Velmora_2, its temporary files and updates in
// $XDG_CACHE_HOME/Velmora_2, settings.ini in $XDG_CONFIG_HOME/Velmora_2, Velmora_2.desktop in
// $XDG_DATA_HOME/applications and on the desktop.

#include "Velmora_setup/uLicense.h"
#include "Velmora_setup/uMain.h"
#include "Velmora_setup/uPayload.h"
#include "Velmora_setup/uSilentSetup.h"

#include "Platform/DataServer/DataServer.UpdatePackage.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <exception>

// This build's number, where publish-update reads it.
[[gnu::used]] static constexpr DataServer::TPackageBuildStamp kBuildStamp = DataServer::PackageBuildStamp(VELMORA_BUILD_NUMBER);

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const SilentSetup::TCommandLine commandLine = SilentSetup::ParseCommandLine(arguments);
    if (!commandLine.Error.isEmpty()) {
        std::fprintf(stderr, "Velmora_setup: %s\n", qPrintable(commandLine.Error));
        return SilentSetup::ecBadCommandLine;
    }
    if (commandLine.Mode == SilentSetup::TCommandLine::TMode::smWindow) {
        QApplication app(argc, argv);
        QApplication::setApplicationDisplayName(QStringLiteral("Velmora Setup"));
        // The window's font family, mapped onto the open font the client uses.
        if (Widgets::RegisterApplicationFonts())
            QApplication::setFont(QFont(QStringLiteral("Fira Sans")));
        Widgets::InstallRussianQtTexts();
        TovrinUtils::TResourceSource source;
        source.PackageFile = QCoreApplication::applicationFilePath();
        source.DeploymentFile = InstallTask::DeploymentBeside(source.PackageFile);
        TfrmLICENSE license;
        TfrmMAIN form(InstallTask::TSetupFolders::Default(), source, &license);
        form.show();
        return QApplication::exec();
    }
    QCoreApplication app(argc, argv);
    if (commandLine.Mode == SilentSetup::TCommandLine::TMode::smPack) {
        try {
            Payload::WritePackage(QCoreApplication::applicationFilePath(), commandLine.PackClient, commandLine.PackOutput);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "Velmora_setup: %s\n", e.what());
            return SilentSetup::ecInstallFailed;
        }
        return SilentSetup::ecSuccess;
    }
    SilentSetup::TSilentRun job;
    job.Folders = InstallTask::TSetupFolders::Default();
    job.Source.PackageFile = QCoreApplication::applicationFilePath();
    job.Source.DeploymentFile = InstallTask::DeploymentBeside(job.Source.PackageFile);
    job.RestartApplications = commandLine.RestartApplications;
    job.LogFile = commandLine.LogFile;
    return SilentSetup::RunSilent(job);
}
