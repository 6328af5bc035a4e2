#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

// Small stateless routines shared by the client and the installer: focus and redraw of windows,
// number-text checks and conversions, folders, the program's version, a reversible scrambler for
// stored mail credentials, and bringing a window to the foreground. The window routines belong
// to the main thread; the others run on any thread.
namespace TovrinUtils {

// The shell folder ids the programs ask for, with the values the settings and callers use.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;

// The client's folder name under the user's configuration, data and cache folders.
inline constexpr char kAppFolderName[] = "Velmora_2";
// Set by an update's installer for the client it starts again after an install that failed,
// which is the one installed before: why the update is not installed, for the user.
inline constexpr char kUpdateFailureVariable[] = "VELMORA_UPDATE_FAILED";

struct TFileVersion {
    quint16 Major = 0;
    quint16 Minor = 0;
    quint16 Release = 0;
    quint16 Build = 0;
};

// Focuses the control only when it can take the focus (shown and enabled, its parents too).
void SafeSetFocus(QWidget *AControl);
// At most 10 characters (11 with a leading "-"): an optional "+" or "-", then digits; a lone sign
// counts. The range is not checked, so callers convert with a checked conversion.
bool IsIntegerText(const QString &AText);
// The folder with a trailing "/"; Rtl::Exception "Shell function SHGetSpecialFolderPath fails."
// for an id without a folder here, "... return an empty string." when the desktop names none.
QString GetSpecialFolderPath(int ACSIDL);
QString GetDesktopFolder();
// Following links.
bool DirectoryExistsW(const QString &APath);
// Stops a window's painting (ADisable) or allows it again and repaints it with its children.
void SetControlRedraw(QWidget *AControl, bool ADisable);
QString CommaToDot(const QString &AText);
// The first "," or "." is taken as the decimal separator of the process-wide number format;
// Rtl::EConvertError for a text that is no number.
double TextToFloat(const QString &AText);
// "0" for 0, no leading zeros, empty for a negative value.
QString IntToBinText(qint32 AValue);
// Every "1" is a set bit, any other character a clear one; empty gives 0.
qint32 BinTextToInt(const QString &AText);
// The version this build was made with.
TFileVersion GetFileVersion();
// Deletes the files directly inside the folder, by full path, never changing the current folder.
// Subfolders and files that cannot be deleted stay; an empty, missing or non-folder path deletes
// nothing. Errors are not reported.
void DeleteFolderFiles(const QString &AFolderPath);
// Obfuscation for stored mail credentials, not encryption: 7-bit ASCII ("?" for other
// characters), Base64, then a fixed character substitution. Rtl::Exception "Символ XXX не найден"
// for a character outside the table.
QString ScrambleText(const QString &AText);
QString UnscrambleText(const QString &AText);
// Restores a minimized window, raises and activates it; false for no window and where the
// desktop does not let a program take the foreground (Wayland).
bool ForceForegroundWindow(QWidget *AWindow);

// The client's own folders, made when missing, each with a trailing "/": settings in the user's
// configuration folder, temporary files, logs and caches in the user's cache folder, files the
// user keeps in the user's data folder.
QString GetAppConfigFolder();
QString GetAppCacheFolder();
QString GetAppDataFolder();

} // namespace TovrinUtils
