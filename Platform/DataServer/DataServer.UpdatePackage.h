#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

// The client's update packages as the system database offers them: which file names a package
// may have, the manifest its signature covers, and the Ed25519 signature itself. The publisher
// signs with the release key; the client verifies with the public key it was built with.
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

// Lower-case hexadecimal SHA-256 of a file; empty when it cannot be read or AStop became true.
QString FileSha256(const QString &APath, const std::atomic<bool> *AStop = nullptr);

} // namespace DataServer
