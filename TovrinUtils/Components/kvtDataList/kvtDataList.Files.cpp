// The file helpers of the table formats: whole reads and writes, and writes through a save file
// that replaces the old one only when complete.

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Files_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>

namespace kvtFiles {

namespace {

[[noreturn]] void FailOpen(const QString &AFileName, const QString &AReason)
{
    throw Rtl::EInOutError(Rtl::Format(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, AReason}));
}

[[noreturn]] void FailCreate(const QString &AFileName, const QString &AReason)
{
    throw Rtl::EInOutError(Rtl::Format(QStringLiteral("Cannot create file \"%s\". %s"), {AFileName, AReason}));
}

} // namespace

void ReadFileWith(const QString &AFileName, const std::function<void(QIODevice &)> &AReader)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        FailOpen(AFileName, file.errorString());
    // The local QFile closes the file on return, also when AReader raises.
    AReader(file);
}

QByteArray ReadWholeFile(const QString &AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        FailOpen(AFileName, file.errorString());
    QByteArray bytes = file.readAll();
    // readAll has no failure result of its own: it returns what it got so far, so error() tells a
    // broken read from a short file.
    if (file.error() != QFileDevice::NoError)
        throw Rtl::EInOutError(
            Rtl::Format(QStringLiteral("Cannot read file \"%s\". %s"), {AFileName, file.errorString()}));
    return bytes;
}

void WriteFileWith(const QString &AFileName, const std::function<void(QIODevice &)> &AWriter)
{
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        FailCreate(AFileName, file.errorString());
    // If AWriter raises, commit is not reached and the destructor of QSaveFile drops the temporary
    // file.
    AWriter(file);
    if (!file.commit())
        FailCreate(AFileName, file.errorString());
}

void WriteWholeFile(const QString &AFileName, const QByteArray &ABytes)
{
    WriteFileWith(AFileName, [&](QIODevice &AFile) { WriteAll(AFile, ABytes); });
}

namespace {

// 8 << 20 is 8388608 bytes, the least amount of new data that starts a write.
constexpr qint64 kWriteBehindBytes = qint64(8) << 20;

} // namespace

TWriteBehind::TWriteBehind(QIODevice &AStream) : FFile(qobject_cast<QFileDevice *>(&AStream))
{
    // A file device without a system handle reports -1, which sync_file_range cannot use, so it is
    // treated like any other stream.
    if (FFile && FFile->handle() < 0)
        FFile = nullptr;
    if (FFile)
        FStarted = FFile->pos();
}

void TWriteBehind::Wrote()
{
    if (!FFile)
        return;
    const qint64 at = FFile->pos();
    if (at - FStarted < kWriteBehindBytes)
        return;
    // Advice only: where the system cannot, the commit's sync writes it all.
    if (FFile->flush())
        ::sync_file_range(FFile->handle(), FStarted, at - FStarted, SYNC_FILE_RANGE_WRITE);
    // Moves on even when the flush failed, so a range is offered once and the next one waits for
    // another full step.
    FStarted = at;
}

void WriteAll(QIODevice &AStream, const char *AData, qint64 ASize)
{
    while (ASize > 0) {
        // A device may take part of the data: of 100 bytes with 60 accepted, the next round writes
        // 40. Zero counts as a failure, since the loop would otherwise not end.
        const qint64 written = AStream.write(AData, ASize);
        if (written <= 0)
            throw Rtl::EInOutError(QStringLiteral("Stream write error"));
        AData += written;
        ASize -= written;
    }
}

} // namespace kvtFiles
