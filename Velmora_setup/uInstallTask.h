#pragma once

#include "Velmora_setup/TovrinUtils.Setup.h"

#include <QFile>
#include <QString>

#include <exception>

// The installation itself, shared by the window and the silent mode: the folders of a per-user
// installation, the check for a running client, the install steps and the start of the client.
namespace InstallTask {

// Each folder with a trailing "/".
struct TSetupFolders {
    // The program, its release notes and its icon.
    QString Install;
    // The client's temporary files: pictures, logs, mail attachments and downloaded updates.
    QString Cache;
    // settings.ini.
    QString Config;
    // The menu entry.
    QString Applications;
    // The desktop entry.
    QString Desktop;

    // $XDG_DATA_HOME/Velmora_2, $XDG_CACHE_HOME/Velmora_2, $XDG_CONFIG_HOME/Velmora_2,
    // $XDG_DATA_HOME/applications and the user's desktop folder.
    static TSetupFolders Default();
};

inline const QString kProgramFile = QStringLiteral("Velmora_2");
inline const QString kIconFile = QStringLiteral("Velmora_2.png");
inline const QString kSettingsFile = QStringLiteral("settings.ini");
inline const QString kDeploymentFile = QStringLiteral("deployment.conf");

// The installer's log, each line with its time; without a file name, or when the file cannot be
// opened, it writes nothing (a log that cannot be written never stops an install).
class TSetupLog {
public:
    enum class TMode { lmReplace, lmAppend };
    explicit TSetupLog(const QString &AFileName, TMode AMode = TMode::lmReplace);
    void Line(const QString &AText);
    // The failure of an install: its message and, for a failed step, what the system reported.
    void Failure(const std::exception &AError);
    // The file written, or empty.
    QString FileName() const { return FFile.isOpen() ? FFile.fileName() : QString(); }

private:
    QFile FFile;
};

// The window's log of its installs: logs/setup.log in the cache folder.
QString WindowLogFile(const TSetupFolders &AFolders);
// The user's text of a failed install: the message of the step that failed.
QString FailureText(const std::exception &AError);

// Whether a copy of the client runs: it holds its run marker.
bool IsClientRunning();
// The settings file in AFolder whose name is settings.ini in any case ("settings.ini" itself
// first); empty when there is none.
QString FindSettingsFile(const QString &AFolder);
// deployment.conf in the folder of APackageFile; empty when there is none.
QString DeploymentBeside(const QString &APackageFile);
// Copies the deployment file into the configuration folder as deployment.conf, readable by the
// user alone, with the certificate file its ca_file names beside it (ca_file then names that
// copy); returns the data server it names (empty when none). A file that cannot be read, is not a
// deployment file, names a certificate that cannot be read or a server address of another form
// raises ESetupError; nothing is written then.
QString InstallDeployment(const QString &AFile, const QString &AConfigFolder);
// The install steps, in order: the client program read from the package (an installer without
// one fails here, before anything is made on disk), the folders, the program and its files, the settings, the menu
// and desktop entries. A failure raises (a client that runs by the time the program is written
// is one); the files already written stay, whole.
void InstallTaskProc(const TSetupFolders &AFolders, const TovrinUtils::TResourceSource &ASource);
// Starts the installed client detached in its folder; false with the reason in AError.
bool StartClient(const QString &AInstallFolder, QString &AError, const QString &AUpdateFailure = QString());

} // namespace InstallTask
