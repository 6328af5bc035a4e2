/*
 * Sends Qt's messages into a log file of bounded size. While a TLogToFile exists, WriteToFile is
 * the process's message handler; it formats each message and passes it through the shared gLogFile
 * pointer to TLogFile::Write, which rotates under its mutex when the line would not fit. Open has
 * to succeed first, because Write drops lines while the file is closed.
 */
#include "Platform/DataServer/DataServer.LogFile.h"

#include <QDateTime>
#include <QFileInfo>

#include <atomic>

namespace DataServer {

namespace {

std::atomic<TLogFile *> gLogFile{nullptr};
QtMessageHandler gPrevious = nullptr;

const char *KindOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "";
}

void WriteToFile(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    TLogFile *file = gLogFile.load();
    if (!file)
        return;
    file->Write(QStringLiteral("%1 %2 %3: %4")
                    .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), QLatin1String(KindOf(type)),
                         QLatin1String(context.category ? context.category : "default"), message));
}

} // namespace

TLogFile::TLogFile(const QString &path, qint64 maxBytes, int kept)
    : FPath(path), FMaxBytes(std::max(maxBytes, kMinLogMaxBytes)), FKept(std::max(kept, 1)), FFile(path)
{
}

bool TLogFile::Open(QString &error)
{
    std::lock_guard lock(FMutex);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = QStringLiteral("cannot write the log %1: %2").arg(FPath, FFile.errorString());
        return false;
    }
    return true;
}

void TLogFile::Write(const QString &line)
{
    QByteArray bytes = line.toUtf8();
    // Leaves a byte for the line end: at a bound of 4096, a line of 5000 bytes becomes 4095 plus
    // the line end, which just fits an empty file.
    if (bytes.size() >= FMaxBytes)
        bytes.truncate(FMaxBytes - 1);
    bytes += '\n';
    std::lock_guard lock(FMutex);
    if (!FFile.isOpen())
        return;
    if (FFile.size() + bytes.size() > FMaxBytes)
        Rotate();
    FFile.write(bytes);
    FFile.flush();
}

void TLogFile::Rotate()
{
    FFile.close();
    QFile::remove(QStringLiteral("%1.%2").arg(FPath).arg(FKept));
    // Goes from the highest number down because QFile::rename does not overwrite: with four kept,
    // .4 is removed, then .3 becomes .4, .2 becomes .3 and .1 becomes .2, which frees .1 for the
    // current file.
    for (int n = FKept - 1; n >= 1; --n)
        QFile::rename(QStringLiteral("%1.%2").arg(FPath).arg(n), QStringLiteral("%1.%2").arg(FPath).arg(n + 1));
    QFile::rename(FPath, FPath + QStringLiteral(".1"));
    FFile.open(QIODevice::WriteOnly | QIODevice::Append);
}

TLogToFile::TLogToFile(TLogFile &file)
{
    // Set before the handler is installed, so that the first message already finds the file.
    gLogFile = &file;
    gPrevious = qInstallMessageHandler(&WriteToFile);
}

TLogToFile::~TLogToFile()
{
    qInstallMessageHandler(gPrevious);
    gLogFile = nullptr;
}

} // namespace DataServer
