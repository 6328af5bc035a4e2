#pragma once

#include "Velmora_setup/uInstallTask.h"

#include <QString>
#include <QStringList>

// The installer's command line and its silent run (the switches are described in Velmora_setup.main.cpp).
namespace SilentSetup {

// The exit codes of a silent run.
enum TExitCode : int {
    ecSuccess = 0,
    ecInstallFailed = 1,
    ecBadCommandLine = 2,
    ecClientStillRunning = 3,
    ecStartFailed = 4,
};

// How long a silent run waits for the client to end, and how often it looks.
inline constexpr int kClientExitWaitMs = 30000;
inline constexpr int kClientExitPollMs = 100;

struct TCommandLine {
    enum class TMode { smWindow, smSilent, smPack };
    TMode Mode = TMode::smWindow;
    bool RestartApplications = false;
    QString LogFile;
    // --pack CLIENT PACKAGE.
    QString PackClient;
    QString PackOutput;
    // Empty when the command line is good.
    QString Error;
};

// The arguments after the program name. Switches are compared without regard to case.
TCommandLine ParseCommandLine(const QStringList &AArguments);

struct TSilentRun {
    InstallTask::TSetupFolders Folders;
    TovrinUtils::TResourceSource Source;
    bool RestartApplications = false;
    QString LogFile;
    int WaitMs = kClientExitWaitMs;
};

// Waits until no client runs (at most AJob.WaitMs), installs, writes the log (each line with
// its time) and with RestartApplications starts the client; returns the exit code.
int RunSilent(const TSilentRun &AJob);

} // namespace SilentSetup
