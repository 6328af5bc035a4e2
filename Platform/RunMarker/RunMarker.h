#pragma once

#include <QString>

// The single-run marker: a program that runs holds a shared lock on a lock file in the user's
// runtime folder for as long as it lives; any number of copies may hold it at once. The installer
// asks whether anyone holds it by trying an exclusive lock without waiting.
namespace RunMarker {

// The client's marker.
inline const QString kClientMarker = QStringLiteral("Velmora_2_Running");

// $XDG_RUNTIME_DIR/<AName>.lock (Qt's runtime folder when the variable is not set).
QString MarkerPath(const QString &AName);

// Opens the lock file and takes the shared lock; the descriptor stays open until the process
// ends and is not inherited by programs it starts. False (after a warning) when the file cannot
// be opened or locked; a second call for the same name does nothing and returns true.
bool CreateMarker(const QString &AName);

// Whether a running program holds the marker: true when an exclusive lock cannot be taken at
// once. A missing lock file is nobody's.
bool IsMarkerHeld(const QString &AName);

} // namespace RunMarker
