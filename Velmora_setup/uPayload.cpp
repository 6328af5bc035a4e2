/*
 * Packs a client program into an installer executable and takes it out again. Everything hinges on
 * ReadTrailer, which parses a fixed-size record at the very end of the file: its StreamStart and
 * sizes tell where the installer's own code stops and the compressed client lies. WritePackage
 * keeps only the part before StreamStart, so packing an installer that already carries a client
 * replaces that client.
 */
#include "Velmora_setup/uPayload.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QFile>
#include <QSaveFile>

#include <zlib.h>

#include <optional>

namespace Payload {

namespace {

[[noreturn]] void RaiseFileError(const QFileDevice &AFile, const QString &AName)
{
    throw Rtl::EInOutError(QStringLiteral("Файл %1: %2").arg(AName, AFile.errorString()));
}

void OpenForReading(QFile &AFile)
{
    if (!AFile.open(QIODevice::ReadOnly))
        RaiseFileError(AFile, AFile.fileName());
}

// The trailer at the end of AFile; none when the file carries none.
std::optional<DataServer::TPackageTrailer> ReadTrailer(QFile &AFile)
{
    const qint64 size = AFile.size();
    // The size test comes first because the offset would be negative for a file shorter than a
    // trailer.
    if (size < kTrailerSize || !AFile.seek(size - kTrailerSize))
        return std::nullopt;
    return DataServer::ParsePackageTrailer(AFile.read(kTrailerSize), size);
}

} // namespace

qint64 ProgramSize(const QString &AFile)
{
    QFile file(AFile);
    OpenForReading(file);
    const std::optional<DataServer::TPackageTrailer> trailer = ReadTrailer(file);
    // A trailer whose sizes do not fit counts as no payload here, so the whole file is the program
    // part; ReadProgram treats the same state as damage and throws.
    return trailer && trailer->Fits ? trailer->StreamStart : file.size();
}

bool HasProgram(const QString &AFile)
{
    QFile file(AFile);
    // Opened without OpenForReading, so an unreadable file gives false instead of an exception.
    return file.open(QIODevice::ReadOnly) && ReadTrailer(file).has_value();
}

QByteArray ReadProgram(const QString &AFile)
{
    QFile file(AFile);
    OpenForReading(file);
    const std::optional<DataServer::TPackageTrailer> trailer = ReadTrailer(file);
    if (!trailer)
        throw Rtl::Exception(kNoProgramMessage);
    if (!trailer->Fits)
        throw Rtl::Exception(QStringLiteral("Установщик повреждён: неверные размеры программы"));
    if (!file.seek(trailer->StreamStart))
        RaiseFileError(file, AFile);
    const QByteArray compressed = file.read(trailer->CompressedSize);
    if (compressed.size() != trailer->CompressedSize)
        RaiseFileError(file, AFile);
    // The buffer has exactly the size the trailer promises. uncompress takes that capacity in
    // length and writes back the real size: a longer stream fails with Z_BUF_ERROR, a shorter one
    // is caught by comparing length with ProgramSize.
    QByteArray program(trailer->ProgramSize, Qt::Uninitialized);
    uLongf length = uLongf(program.size());
    const int result = uncompress(reinterpret_cast<Bytef *>(program.data()), &length,
                                  reinterpret_cast<const Bytef *>(compressed.constData()), uLong(compressed.size()));
    if (result != Z_OK || qint64(length) != trailer->ProgramSize)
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

    const QByteArray package = DataServer::PackageWithProgram(installerProgram, client);
    if (package.isEmpty())
        throw Rtl::Exception(QStringLiteral("Программу %1 не удалось сжать").arg(AClient));

    QSaveFile out(APackage);
    if (!out.open(QIODevice::WriteOnly))
        RaiseFileError(out, APackage);
    out.write(package);
    // Set before commit, so the package is already executable when it appears under its final
    // name. A failed write needs no check above: QSaveFile remembers it and commit then returns
    // false.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                       QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    if (!out.commit())
        RaiseFileError(out, APackage);
}

} // namespace Payload
