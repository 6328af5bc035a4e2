/*
 * Marks a running program with an advisory flock on a per-name lock file, so the kernel itself
 * drops the mark when the process ends, even by a crash. The holder keeps a shared lock through a
 * descriptor left open on purpose, and the asker probes with an exclusive one. Both sides must
 * resolve the same runtime folder, or they look at different files.
 */
#include "Platform/RunMarker/RunMarker.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace RunMarker {

QString MarkerPath(const QString &AName)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(AName + QStringLiteral(".lock"));
}

bool CreateMarker(const QString &AName)
{
    // The names already held by this process; their descriptors are never closed.
    static QSet<QString> held;
    if (held.contains(AName))
        return true;
    const QByteArray path = QFile::encodeName(MarkerPath(AName));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        qWarning("run marker %s cannot be opened: %s", path.constData(), std::strerror(errno));
        return false;
    }
    int result;
    // The wait can be cut short by a signal, which is no failure, so it starts again.
    do
        result = ::flock(fd, LOCK_SH);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        qWarning("run marker %s cannot be locked: %s", path.constData(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    held.insert(AName);
    return true;
}

bool IsMarkerHeld(const QString &AName)
{
    const QByteArray path = QFile::encodeName(MarkerPath(AName));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Closing the descriptor gives back a lock the probe did get.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace RunMarker
