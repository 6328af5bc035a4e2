#include "Velmora_setup/uPayload.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace Payload {

namespace {

struct TTrailer {
    qint64 CompressedSize = 0;
    qint64 ProgramSize = 0;
};

[[noreturn]] void RaiseFileError(const QFileDevice &AFile, const QString &AName)
{
    throw Rtl::EInOutError(QStringLiteral("Файл %1: %2").arg(AName, AFile.errorString()));
}

void OpenForReading(QFile &AFile)
{
    if (!AFile.open(QIODevice::ReadOnly))
        RaiseFileError(AFile, AFile.fileName());
}

// The trailer at the end of AFile; false when the file carries none.
bool ReadTrailer(QFile &AFile, TTrailer &ATrailer)
{
    const qint64 size = AFile.size();
    if (size < kTrailerSize || !AFile.seek(size - kTrailerSize))
        return false;
    const QByteArray bytes = AFile.read(kTrailerSize);
    if (bytes.size() != kTrailerSize || std::memcmp(bytes.constData() + 16, kMagic, kMagicSize) != 0)
        return false;
    ATrailer.CompressedSize = qFromLittleEndian<qint64>(bytes.constData());
    ATrailer.ProgramSize = qFromLittleEndian<qint64>(bytes.constData() + 8);
    return true;
}

bool TrailerFits(const QFile &AFile, const TTrailer &ATrailer)
{
    return ATrailer.CompressedSize > 0 && ATrailer.CompressedSize <= AFile.size() - kTrailerSize &&
           ATrailer.ProgramSize >= 0 && ATrailer.ProgramSize <= kMaxProgramSize;
}

} // namespace

qint64 ProgramSize(const QString &AFile)
{
    QFile file(AFile);
    OpenForReading(file);
    TTrailer trailer;
    if (!ReadTrailer(file, trailer) || !TrailerFits(file, trailer))
        return file.size();
    return file.size() - kTrailerSize - trailer.CompressedSize;
}

bool HasProgram(const QString &AFile)
{
    QFile file(AFile);
    TTrailer trailer;
    return file.open(QIODevice::ReadOnly) && ReadTrailer(file, trailer);
}

QByteArray ReadProgram(const QString &AFile)
{
    QFile file(AFile);
    OpenForReading(file);
    TTrailer trailer;
    if (!ReadTrailer(file, trailer))
        throw Rtl::Exception(kNoProgramMessage);
    if (!TrailerFits(file, trailer))
        throw Rtl::Exception(QStringLiteral("Установщик повреждён: неверные размеры программы"));
    if (!file.seek(file.size() - kTrailerSize - trailer.CompressedSize))
        RaiseFileError(file, AFile);
    const QByteArray compressed = file.read(trailer.CompressedSize);
    if (compressed.size() != trailer.CompressedSize)
        RaiseFileError(file, AFile);
    QByteArray program(trailer.ProgramSize, Qt::Uninitialized);
    uLongf length = uLongf(program.size());
    const int result = uncompress(reinterpret_cast<Bytef *>(program.data()), &length,
                                  reinterpret_cast<const Bytef *>(compressed.constData()), uLong(compressed.size()));
    if (result != Z_OK || qint64(length) != trailer.ProgramSize)
        throw Rtl::Exception(QStringLiteral("Установщик повреждён: программа не распаковывается"));
    return program;
}

void WritePackage(const QString &AInstaller, const QString &AClient, const QString &APackage)
{
    const qint64 programSize = ProgramSize(AInstaller);
    QFile installer(AInstaller);
    OpenForReading(installer);
    const QByteArray installerProgram = installer.read(programSize);
    if (installerProgram.size() != programSize)
        RaiseFileError(installer, AInstaller);
    QFile clientFile(AClient);
    OpenForReading(clientFile);
    const QByteArray client = clientFile.readAll();
    if (client.size() > kMaxProgramSize)
        throw Rtl::EInOutError(QStringLiteral("Файл %1 слишком велик").arg(AClient));

    QByteArray compressed(qsizetype(compressBound(uLong(client.size()))), Qt::Uninitialized);
    uLongf length = uLongf(compressed.size());
    if (compress2(reinterpret_cast<Bytef *>(compressed.data()), &length, reinterpret_cast<const Bytef *>(client.constData()),
                  uLong(client.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw Rtl::Exception(QStringLiteral("Программу %1 не удалось сжать").arg(AClient));
    compressed.truncate(qsizetype(length));

    QByteArray trailer(kTrailerSize, '\0');
    qToLittleEndian<qint64>(compressed.size(), trailer.data());
    qToLittleEndian<qint64>(client.size(), trailer.data() + 8);
    std::memcpy(trailer.data() + 16, kMagic, kMagicSize);

    QSaveFile out(APackage);
    if (!out.open(QIODevice::WriteOnly))
        RaiseFileError(out, APackage);
    out.write(installerProgram);
    out.write(compressed);
    out.write(trailer);
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                       QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    if (!out.commit())
        RaiseFileError(out, APackage);
}

} // namespace Payload
