/*
 * Turns the installer's arguments into a mode with options, and carries out an installation
 * without a window. RunSilent first waits for the running client to end, then installs, then
 * starts the client if asked; each stage that fails has its own exit code, and the log tells what
 * happened.
 */
#include "Velmora_setup/uSilentSetup.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <exception>

namespace SilentSetup {

namespace {

bool WaitForClientExit(int AWaitMs)
{
    QDeadlineTimer deadline(AWaitMs);
    // The client is looked at before the deadline, so a wait of 0 still checks once, and a client
    // that ends during the last sleep counts as gone.
    while (InstallTask::IsClientRunning()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kClientExitPollMs);
    }
    return true;
}

} // namespace

TCommandLine ParseCommandLine(const QStringList &AArguments)
{
    TCommandLine result;
    for (int i = 0; i < AArguments.size(); ++i) {
        const QString &argument = AArguments[i];
        if (argument == QLatin1String("--pack")) {
            // --pack must come first with exactly two arguments after it, and unlike the other
            // switches it is matched by exact case.
            if (i != 0 || AArguments.size() != 3) {
                result.Error = QStringLiteral("usage: --pack CLIENT PACKAGE");
                return result;
            }
            result.Mode = TCommandLine::TMode::smPack;
            result.PackClient = AArguments[1];
            result.PackOutput = AArguments[2];
            return result;
        } else if (argument.compare(QLatin1String("/SP-"), Qt::CaseInsensitive) == 0) {
            if (result.Mode == TCommandLine::TMode::smWindow)
                result.Mode = TCommandLine::TMode::smSilent;
        } else if (argument.compare(QLatin1String("/RESTARTAPPLICATIONS"), Qt::CaseInsensitive) == 0) {
            result.RestartApplications = true;
        } else if (argument.startsWith(QLatin1String("/LOG="), Qt::CaseInsensitive) && argument.size() > 5) {
            // "/LOG=" is 5 characters, so "/LOG=a.txt" gives "a.txt"; a bare "/LOG=" fails the
            // size test and ends as an unknown argument.
            result.LogFile = argument.mid(5);
        } else {
            // Options read before the bad argument stay set in the result, so Error has to be
            // looked at before Mode.
            result.Error = QStringLiteral("unknown argument: %1").arg(argument);
            return result;
        }
    }
    return result;
}

int RunSilent(const TSilentRun &AJob)
{
    InstallTask::TSetupLog log(AJob.LogFile);
    log.Line(QStringLiteral("Установка в %1").arg(AJob.Folders.Install));
    if (!WaitForClientExit(AJob.WaitMs)) {
        log.Line(QStringLiteral("Программа Velmora не закрылась, установка отменена"));
        return ecClientStillRunning;
    }
    try {
        InstallTask::InstallTaskProc(AJob.Folders, AJob.Source);
    } catch (const std::exception &e) {
        log.Failure(e);
        // The client ended for the update: the program installed before (whole, as every file is
        // replaced whole) starts again and tells the user, so the workstation is never left without one.
        QString error;
        if (AJob.RestartApplications && QFileInfo(AJob.Folders.Install + InstallTask::kProgramFile).isExecutable()) {
            if (InstallTask::StartClient(AJob.Folders.Install, error, InstallTask::FailureText(e)))
                log.Line(QStringLiteral("Запущена прежняя версия программы"));
            else
                log.Line(QStringLiteral("Не удалось запустить прежнюю версию программы: %1").arg(error));
        }
        // The code stays ecInstallFailed even when the previous version was started.
        return ecInstallFailed;
    }
    log.Line(QStringLiteral("Программа установлена успешно"));
    if (!AJob.RestartApplications)
        return ecSuccess;
    QString error;
    if (!InstallTask::StartClient(AJob.Folders.Install, error)) {
        log.Line(QStringLiteral("Не удалось запустить программу: %1").arg(error));
        // The new files are in place at this point; only the launch failed.
        return ecStartFailed;
    }
    log.Line(QStringLiteral("Программа запущена"));
    return ecSuccess;
}

} // namespace SilentSetup
