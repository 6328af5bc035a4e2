#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFileDevice;
class QIODevice;

// File access shared by the table formats. Failures raise Rtl::EInOutError with the system's
// reason; a file being written replaces the old one only once it is complete.
namespace kvtFiles {

QByteArray ReadWholeFile(const QString &AFileName);
// Runs AReader on the file opened for reading.
void ReadFileWith(const QString &AFileName, const std::function<void(QIODevice &)> &AReader);
void WriteWholeFile(const QString &AFileName, const QByteArray &ABytes);
// Runs AWriter on a new file that replaces AFileName when AWriter returns; when AWriter raises,
// the old file stays as it was.
void WriteFileWith(const QString &AFileName, const std::function<void(QIODevice &)> &AWriter);

// Starts the disk's writing of what a file has received so far, some megabytes at a time, so that
// the sync of a save file's commit waits for little more than the last of it. Any other stream
// is left alone.
class TWriteBehind {
public:
    explicit TWriteBehind(QIODevice &AStream);
    // After each write.
    void Wrote();

private:
    QFileDevice *FFile;
    qint64 FStarted = 0;   // the disk's writing was started up to here
};

// Writes all of ABytes, else Rtl::EInOutError "Stream write error".
void WriteAll(QIODevice &AStream, const char *AData, qint64 ASize);
inline void WriteAll(QIODevice &AStream, const QByteArray &ABytes) { WriteAll(AStream, ABytes.constData(), ABytes.size()); }

} // namespace kvtFiles
