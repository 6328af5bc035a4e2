#pragma once

#include "TovrinUtils/TovrinUtils.Servers.h"

#include "Platform/DataProtection/DataProtection.h"
#include "Platform/Ini/Ini.File.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

struct TgPrimary;

// The machine-local settings file settings.ini: which data servers to use, the firm's
// authorization code, the last user, label and print-form options and some per-user choices.
// Everything read lands in gPrimary; nothing else reads the file.
namespace SettingsFile {

using TovrinUtils::kSetupSection;
// The data server used when the last session was not a local one and the file names none.
using TovrinUtils::kDefaultServerAddress;
inline const QString kLocalServerAddress = QStringLiteral("https://127.0.0.1:8085");

// settings.ini in the client's configuration folder.
QString SettingsFilePath();
// A missing file reads as empty.
Ini::TIniFile Open();
// Rtl::EInOutError when the file cannot be written; the old file then stays whole.
void Save(const Ini::TIniFile &AIni);

// Whether this run has read a user's keys at a login; only then does the exit write the
// remembered choices, so a run that never got past the login window leaves the file as it was.
bool WasRead();
// Forgets that the file was read, for a fresh run in tests.
void ResetReadState();

// The keys read when the login window is made, with the authorization code unprotected (a value
// that does not unprotect is a plain code, as the installer writes it). A server key that is
// missing or empty takes ADefaultServer (the deployment's data server, else the build's).
void ReadLoginSettings(const Ini::TIniFile &AIni, TgPrimary &APrimary,
                       const QString &ADefaultServer = kDefaultServerAddress);
// The per-user keys read when a user logs in.
void ReadUserSettings(const Ini::TIniFile &AIni, int AUserID, TgPrimary &APrimary);
// The keys written at a user login: the user's name and the protected authorization code.
void WriteLoginKeys(Ini::TIniFile &AIni, const QString &AUserName, const QString &AAuthCode);
// The remembered choices written at exit, per-user keys under AUserID.
void WriteExitKeys(Ini::TIniFile &AIni, int AUserID, const TgPrimary &APrimary);

// Where the Windows folders named in the company settings are on this machine: section PATHS,
// one "Windows prefix=local prefix" line each, such as "\\server\share\=/mnt/share/".
inline const QString kPathsSection = QStringLiteral("PATHS");
using TPathMap = std::vector<std::pair<QString, QString>>;
TPathMap ReadPathMap(const Ini::TIniFile &AIni);
// The local form of a Windows path: the longest matching prefix (letter case ignored) replaced,
// then every "\" turned into "/".
QString MapWindowsPath(const TPathMap &AMap, const QString &APath);
// The folder a company setting names, here: the Windows path mapped; a relative one (as the demo
// shop's) lies in the user's own data folder. Empty stays empty.
QString LocalFolder(const TPathMap &AMap, const QString &APath);
// The stored form of a local path: the longest matching local prefix replaced by its Windows
// prefix, then every "/" after it turned into "\"; a path no prefix matches stays as it is.
QString UnmapWindowsPath(const TPathMap &AMap, const QString &APath);
// The server's form of a local folder, the other way: the longest matching local prefix replaced
// by its Windows prefix and every "/" after it turned into a backslash; a folder under no prefix stays
// as it is. Either way it ends in its delimiter.
QString MapLocalPath(const TPathMap &AMap, const QString &APath);
// The map read with the login settings.
const TPathMap &PathMap();
void SetPathMap(TPathMap AMap);

// What protects the authorization code: by default the user's keyring, else a key file in the
// configuration folder. Tests put their own in.
DataProtection::TDataProtector &AuthCodeProtector();
void SetAuthCodeProtector(std::unique_ptr<DataProtection::TDataProtector> AProtector);

} // namespace SettingsFile
