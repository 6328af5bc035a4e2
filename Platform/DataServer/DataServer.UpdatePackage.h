#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <optional>

// The client's update packages as the system database offers them: which file names a package
// may have, the manifest its signature covers, and the Ed25519 signature itself. The publisher
// signs with the release key; the client verifies with the public key its deployment names.
namespace DataServer {

// The longest package name the APPLICATION table holds.
inline constexpr int kMaxPackageNameLength = 255;

// What the signature of a package covers.
struct TUpdateManifest {
    int Build = 0;
    int Release = 0;
    QString FileName;
    qint64 FileSize = 0;
    // SHA-256 of the package, hexadecimal; signed in lower case.
    QString FileHash;
};

// The signed text: one "key=value" line per field after a heading line.
QByteArray ManifestText(const TUpdateManifest &AManifest);

// A bare file name of an installer package: "Velmora_setup" followed by letters, digits, ".",
// "-" or "_", without "..", not ending in ".part" (the download's own name) and at most
// kMaxPackageNameLength characters. Anything with a separator is refused.
bool IsPackageFileName(const QString &AName);

// The Base64 Ed25519 signature of the manifest with a PEM private key; empty with AError set
// when the key cannot be read or is not an Ed25519 key.
QString SignManifest(const TUpdateManifest &AManifest, const QByteArray &APrivateKeyPem, QString &AError);
// True only when ASignature (Base64) is the signature of the manifest under the PEM public key.
bool VerifyManifest(const TUpdateManifest &AManifest, const QString &ASignature, const QByteArray &APublicKeyPem);

// True when APem reads as an Ed25519 public key.
bool IsPublicKeyPem(const QByteArray &APem);

// The PEM public key whose Base64 body (the text between the PEM lines) is ABody.
QByteArray PublicKeyPemFromBody(const QByteArray &ABody);

// An installer carries its build number as kPackageBuildMarker followed by kPackageBuildDigits
// decimal digits, so that the publisher can tell which build a package is.
inline constexpr char kPackageBuildMarker[] = "VELMORA_SETUP_BUILD=";
inline constexpr int kPackageBuildDigits = 5;
struct TPackageBuildStamp {
    char Text[sizeof(kPackageBuildMarker) - 1 + kPackageBuildDigits + 1] = {};
};
constexpr TPackageBuildStamp PackageBuildStamp(int ABuild)
{
    TPackageBuildStamp stamp;
    int at = 0;
    for (const char *c = kPackageBuildMarker; *c; ++c)
        stamp.Text[at++] = *c;
    for (int i = kPackageBuildDigits - 1, rest = ABuild; i >= 0; --i, rest /= 10)
        stamp.Text[at + i] = char('0' + rest % 10);
    return stamp;
}
// The build number the package carries; 0 when it carries none or cannot be read.
int PackageBuild(const QString &APackageFile);

// The client program a package carries after the installer's own executable: one zlib stream
// (RFC 1950), then a trailer of kPackageTrailerSize bytes: the stream's size and the program's
// size, each a 64-bit little-endian integer, and the 16 bytes of kPackageMagic. The installer
// writes and reads it; the publisher and the client check it before a package goes out or runs.
inline constexpr char kPackageMagic[] = "VELMORA_PAYLOAD1";
inline constexpr int kPackageMagicSize = 16;
inline constexpr int kPackageTrailerSize = 8 + 8 + kPackageMagicSize;
// The largest client program a package may carry.
inline constexpr qint64 kMaxPackageProgramSize = qint64(1) << 31;
struct TPackageTrailer {
    qint64 CompressedSize = 0;
    qint64 ProgramSize = 0;
    // The sizes can be those of the file; the program's stream then starts at StreamStart.
    bool Fits = false;
    qint64 StreamStart = 0;
};
// The trailer of a package of AFileSize bytes, from its last kPackageTrailerSize bytes; none when
// they are not a trailer.
std::optional<TPackageTrailer> ParsePackageTrailer(QByteArrayView ALastBytes, qint64 AFileSize);
enum class TPackageProgram {
    // The program unpacks to the size the trailer gives.
    Intact,
    // No trailer: an installer built without the program.
    Missing,
    // The trailer's sizes do not fit the file.
    BadSizes,
    // The stream does not unpack, or not to that size.
    Damaged,
    // The file cannot be read (or AStop became true).
    Unreadable,
};
// AInstaller (an installer's executable without a program) carrying AProgram: its bytes followed
// by the compressed program and the trailer; empty when the program cannot be compressed.
QByteArray PackageWithProgram(const QByteArray &AInstaller, const QByteArray &AProgram);
// Unpacks the package's program without keeping it, to tell whether the package can install it.
TPackageProgram CheckPackageProgram(const QString &APackageFile, const std::atomic<bool> *AStop = nullptr);

// Lower-case hexadecimal SHA-256 of a file; empty when it cannot be read or AStop became true.
QString FileSha256(const QString &APath, const std::atomic<bool> *AStop = nullptr);

} // namespace DataServer
