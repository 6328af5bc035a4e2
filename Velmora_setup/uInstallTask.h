#pragma once

#include "Velmora_setup/TovrinUtils.Setup.h"

#include <QString>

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

// Whether a copy of the client runs: it holds its run marker.
bool IsClientRunning();
// The settings file in AFolder whose name is settings.ini in any case ("settings.ini" itself
// first); empty when there is none.
QString FindSettingsFile(const QString &AFolder);
// The install steps, in order: the folders, the program and its files, the settings, the menu
// and desktop entries. A failure raises; the files already written stay, whole.
void InstallTaskProc(const TSetupFolders &AFolders, const TovrinUtils::TResourceSource &ASource);
// Starts the installed client detached in its folder; false with the reason in AError.
bool StartClient(const QString &AInstallFolder, QString &AError);

} // namespace InstallTask
