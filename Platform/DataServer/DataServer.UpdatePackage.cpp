/*
 * Signs and verifies update manifests and builds and checks the packages they describe. A manifest
 * is turned into one fixed text, which SignManifest signs with an Ed25519 key and VerifyManifest
 * builds again from the fields. A package is an installer followed by the zlib-compressed program
 * and a trailer with both sizes and a magic mark. PackageWithProgram writes that layout, and
 * CheckPackageProgram finds the stream through ParsePackageTrailer and unpacks it to compare the
 * sizes. The functions share no state; long file reads can be stopped through an atomic flag.
 */
#include "Platform/DataServer/DataServer.UpdatePackage.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <zlib.h>

#include <cstring>
#include <memory>

namespace DataServer {

namespace {

// One MiB, also used for both buffers when a package is unpacked, so files of any size are hashed
// and checked in constant memory.
constexpr qint64 kHashBlockSize = 1 << 20;

// These deleters let unique_ptr release the OpenSSL objects on every early return.
struct TBioFree {
    void operator()(BIO *ABio) const { BIO_free(ABio); }
};
struct TKeyFree {
    void operator()(EVP_PKEY *AKey) const { EVP_PKEY_free(AKey); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX *ACtx) const { EVP_MD_CTX_free(ACtx); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TMdCtx = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;

// The BIO reads the caller's bytes in place, so AText must outlive it.
TBio MemoryBio(const QByteArray &AText)
{
    return TBio(BIO_new_mem_buf(AText.constData(), int(AText.size())));
}

// Accepts null, so a PEM text that cannot be read and a key of another type give callers the same
// answer.
bool IsEd25519(const EVP_PKEY *AKey)
{
    return AKey && EVP_PKEY_base_id(AKey) == EVP_PKEY_ED25519;
}

const unsigned char *Bytes(const QByteArray &AData)
{
    return reinterpret_cast<const unsigned char *>(AData.constData());
}

} // namespace

QByteArray ManifestText(const TUpdateManifest &AManifest)
{
    // These are the exact bytes under the signature: changing a label, the order or a line break
    // makes existing signatures fail. The hash is lower-cased so that "AB12" and "ab12" sign
    // alike.
    return QByteArrayLiteral("Velmora update package\n") + "build=" + QByteArray::number(AManifest.Build) + "\nrelease="
           + QByteArray::number(AManifest.Release) + "\nfile=" + AManifest.FileName.toUtf8() + "\nsize="
           + QByteArray::number(AManifest.FileSize) + "\nsha256=" + AManifest.FileHash.toLower().toLatin1() + '\n';
}

bool IsPackageFileName(const QString &AName)
{
    static const QRegularExpression pattern(QStringLiteral("^Velmora_setup[A-Za-z0-9._-]*$"));
    // The pattern has no path separator but does allow dots, so ".." needs its own test. The
    // ending ".part" is refused in any letter case.
    return AName.size() <= kMaxPackageNameLength && pattern.match(AName).hasMatch() && !AName.contains(u"..")
           && !AName.endsWith(u".part", Qt::CaseInsensitive);
}

QString SignManifest(const TUpdateManifest &AManifest, const QByteArray &APrivateKeyPem, QString &AError)
{
    TBio bio = MemoryBio(APrivateKeyPem);
    TKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!IsEd25519(key.get())) {
        AError = QStringLiteral("the key file holds no Ed25519 private key in PEM form");
        return {};
    }
    const QByteArray text = ManifestText(AManifest);
    TMdCtx ctx(EVP_MD_CTX_new());
    size_t length = 0;
    // No digest is named because Ed25519 does its own hashing and takes the whole message in one
    // call. The first EVP_DigestSign, without a buffer, only asks for the signature's length.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &length, Bytes(text), size_t(text.size())) != 1) {
        AError = QStringLiteral("the manifest cannot be signed");
        return {};
    }
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, Bytes(text),
                       size_t(text.size()))
        != 1) {
        AError = QStringLiteral("the manifest cannot be signed");
        return {};
    }
    // The second call sets length to the bytes really written, so the array is cut to that before
    // encoding.
    signature.resize(qsizetype(length));
    return QString::fromLatin1(signature.toBase64());
}

bool VerifyManifest(const TUpdateManifest &AManifest, const QString &ASignature, const QByteArray &APublicKeyPem)
{
    // Blanks around the signature are tolerated, but a foreign character inside it is an error
    // instead of being skipped. An empty text decodes without error, hence the separate test for
    // an empty result.
    const auto decoded = QByteArray::fromBase64Encoding(ASignature.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    TBio bio = MemoryBio(APublicKeyPem);
    TKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!IsEd25519(key.get()))
        return false;
    const QByteArray text = ManifestText(AManifest);
    TMdCtx ctx(EVP_MD_CTX_new());
    // Compared with 1 because OpenSSL reports a mismatch as 0 and other failures with other
    // values; a plain truth test would take a negative one for success.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
           && EVP_DigestVerify(ctx.get(), Bytes(decoded.decoded), size_t(decoded.decoded.size()), Bytes(text), size_t(text.size()))
                  == 1;
}

// Loads the key just as VerifyManifest does, so a key accepted here is one that function can use.
bool IsPublicKeyPem(const QByteArray &APem)
{
    TBio bio = MemoryBio(APem);
    TKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    return IsEd25519(key.get());
}

// Only adds the PEM frame around the Base64 body and checks nothing; IsPublicKeyPem tells whether
// the result is a usable key.
QByteArray PublicKeyPemFromBody(const QByteArray &ABody)
{
    return QByteArrayLiteral("-----BEGIN PUBLIC KEY-----\n") + ABody.trimmed() + "\n-----END PUBLIC KEY-----\n";
}

// Returns 0 both for a file that cannot be opened and for one without a marker followed by digits.
// The whole file is read into memory.
int PackageBuild(const QString &APackageFile)
{
    QFile file(APackageFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray data = file.readAll();
    const QByteArrayView marker(kPackageBuildMarker);
    for (qsizetype at = data.indexOf(marker); at >= 0; at = data.indexOf(marker, at + 1)) {
        const qsizetype digits = at + marker.size();
        // A later marker would have even less room behind it, so the search ends here.
        if (digits + kPackageBuildDigits > data.size())
            break;
        int build = 0;
        bool number = true;
        // The digits 0, 4, 2 take build through 0, 4 and 42. A character that is no digit ends the
        // loop, the value is dropped and the search goes on behind this marker.
        for (qsizetype i = digits; i < digits + kPackageBuildDigits && number; ++i) {
            number = data[i] >= '0' && data[i] <= '9';
            build = build * 10 + (data[i] - '0');
        }
        if (number)
            return build;
    }
    return 0;
}

std::optional<TPackageTrailer> ParsePackageTrailer(QByteArrayView ALastBytes, qint64 AFileSize)
{
    // The size is tested first so that the comparison and the reads below stay inside the bytes.
    // The layout is the compressed size at 0, the program size at 8 and the magic at 16, both
    // numbers little-endian.
    if (ALastBytes.size() != kPackageTrailerSize ||
        std::memcmp(ALastBytes.data() + 16, kPackageMagic, kPackageMagicSize) != 0)
        return std::nullopt;
    TPackageTrailer trailer;
    trailer.CompressedSize = qFromLittleEndian<qint64>(ALastBytes.data());
    trailer.ProgramSize = qFromLittleEndian<qint64>(ALastBytes.data() + 8);
    // The sizes come from the file and may be anything, so the trailer is subtracted from the file
    // size instead of being added to a number that could overflow. StreamStart is set only when
    // they fit.
    trailer.Fits = trailer.CompressedSize > 0 && trailer.CompressedSize <= AFileSize - kPackageTrailerSize &&
                   trailer.ProgramSize >= 0 && trailer.ProgramSize <= kMaxPackageProgramSize;
    if (trailer.Fits)
        trailer.StreamStart = AFileSize - kPackageTrailerSize - trailer.CompressedSize;
    return trailer;
}

QByteArray PackageWithProgram(const QByteArray &AInstaller, const QByteArray &AProgram)
{
    QByteArray package = AInstaller;
    const qsizetype start = package.size();
    // The worst case for compressed data, so a single call always has room; the unused part is cut
    // off before the trailer is appended.
    const uLong bound = compressBound(uLong(AProgram.size()));
    package.resize(start + qsizetype(bound) + kPackageTrailerSize);
    uLongf length = bound;
    if (AProgram.size() > kMaxPackageProgramSize ||
        compress2(reinterpret_cast<Bytef *>(package.data() + start), &length,
                  reinterpret_cast<const Bytef *>(AProgram.constData()), uLong(AProgram.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    package.truncate(start + qsizetype(length));
    char trailer[kPackageTrailerSize];
    qToLittleEndian<qint64>(qint64(length), trailer);
    qToLittleEndian<qint64>(AProgram.size(), trailer + 8);
    std::memcpy(trailer + 16, kPackageMagic, kPackageMagicSize);
    return package.append(trailer, kPackageTrailerSize);
}

TPackageProgram CheckPackageProgram(const QString &APackageFile, const std::atomic<bool> *AStop)
{
    QFile file(APackageFile);
    // A file shorter than the trailer is read from its start; the short read then fails the size
    // test in ParsePackageTrailer and counts as Missing.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(std::max<qint64>(0, file.size() - kPackageTrailerSize)))
        return TPackageProgram::Unreadable;
    const std::optional<TPackageTrailer> trailer = ParsePackageTrailer(file.read(kPackageTrailerSize), file.size());
    if (!trailer)
        return TPackageProgram::Missing;
    if (!trailer->Fits)
        return TPackageProgram::BadSizes;
    if (!file.seek(trailer->StreamStart))
        return TPackageProgram::Unreadable;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return TPackageProgram::Unreadable;
    QByteArray input(kHashBlockSize, Qt::Uninitialized);
    QByteArray output(kHashBlockSize, Qt::Uninitialized);
    qint64 left = trailer->CompressedSize;
    qint64 unpacked = 0;
    int result = Z_OK;
    while (left > 0 && result == Z_OK) {
        // A requested stop is reported as Unreadable, not as Damaged, since nothing was learned
        // about the stream. The zlib state has no owner object, so each exit has to call
        // inflateEnd.
        if (AStop && AStop->load()) {
            inflateEnd(&stream);
            return TPackageProgram::Unreadable;
        }
        // Never reads beyond the compressed part, so the trailer is not fed to inflate.
        const qint64 read = file.read(input.data(), std::min<qint64>(left, input.size()));
        if (read <= 0) {
            inflateEnd(&stream);
            return TPackageProgram::Unreadable;
        }
        left -= read;
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(read);
        // Runs again while the output was filled, because more may be waiting. The unpacked bytes
        // are only counted, each round overwriting the last.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(output.size());
            result = inflate(&stream, Z_NO_FLUSH);
            unpacked += output.size() - stream.avail_out;
            // All input taken: the next piece of the file follows.
            if (result == Z_BUF_ERROR && stream.avail_in == 0)
                result = Z_OK;
        } while (result == Z_OK && stream.avail_out == 0 && unpacked <= trailer->ProgramSize);
        // Ends the work at most one output block beyond the stated size, however much the stream
        // would still unpack to.
        if (unpacked > trailer->ProgramSize)
            result = Z_DATA_ERROR;
    }
    inflateEnd(&stream);
    // The stream ends exactly where the trailer begins, with the program's size.
    return result == Z_STREAM_END && left == 0 && stream.avail_in == 0 && unpacked == trailer->ProgramSize
               ? TPackageProgram::Intact
               : TPackageProgram::Damaged;
}

// Gives the hash in lower-case hex, or an empty string when the file cannot be read, OpenSSL fails
// or a stop is requested. An empty file still has a proper hash.
QString FileSha256(const QString &APath, const std::atomic<bool> *AStop)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    TMdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray block(kHashBlockSize, Qt::Uninitialized);
    for (;;) {
        if (AStop && AStop->load())
            return {};
        const qint64 read = file.read(block.data(), block.size());
        // A negative count is a read error and must not be taken for the end of the file, or the
        // hash of a partial file would be returned.
        if (read < 0)
            return {};
        if (read == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.constData(), size_t(read)) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace DataServer
