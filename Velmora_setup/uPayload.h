#pragma once

#include "Platform/DataServer/DataServer.UpdatePackage.h"

#include <QByteArray>
#include <QString>

// The client program an installer carries: one zlib stream appended to the installer's own
// executable, followed by a fixed trailer (DataServer.UpdatePackage.h gives the layout).
namespace Payload {

inline constexpr int kTrailerSize = DataServer::kPackageTrailerSize;
inline constexpr qint64 kMaxProgramSize = DataServer::kMaxPackageProgramSize;
// What an installer that carries no client says, and how to make one that does.
inline const QString kNoProgramMessage = QStringLiteral(
    "Этот установщик собран без программы Velmora, устанавливать нечего. Установщик с программой "
    "делает команда «cmake --build build --target Velmora_setup_package»: файл build/package/Velmora_setup.");

// The size of the program part of AFile: the whole file when it carries no payload. Raises
// Rtl::EInOutError when the file cannot be read.
qint64 ProgramSize(const QString &AFile);
// Whether AFile carries a client program (its payload is not checked here); false also when
// the file cannot be read.
bool HasProgram(const QString &AFile);
// The client program carried by AFile. Raises Rtl::Exception kNoProgramMessage when there is none and Rtl::Exception naming the defect when the payload is damaged.
QByteArray ReadProgram(const QString &AFile);
// Writes APackage: the program part of AInstaller followed by AClient compressed, through a
// temporary file renamed at the end, executable. Raises Rtl::EInOutError on a file error.
void WritePackage(const QString &AInstaller, const QString &AClient, const QString &APackage);

} // namespace Payload
