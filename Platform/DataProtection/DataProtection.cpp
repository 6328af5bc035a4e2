/*
 * Seals short texts with AES-256-GCM under one 32-byte key and opens them again. Protect gets the
 * key through FindKey, or makes one and gives it to the first store that takes it, then passes the
 * UTF-8 text to Encrypt and writes the result as Base64 behind the prefix. Unprotect goes the same
 * way back and answers nullopt at the first step that fails. Once FKey is filled, both directions
 * use it and the stores are not asked again.
 */
#include "Platform/DataProtection/DataProtection.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <qt6keychain/keychain.h>

namespace DataProtection {

namespace {

const QString kPrefix = QStringLiteral("dp1:");
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Frees the context on each way out, including a throw. Ctx is null when the allocation fails, so
// it is tested before use.
struct TCipherContext {
    EVP_CIPHER_CTX *Ctx = EVP_CIPHER_CTX_new();
    ~TCipherContext() { EVP_CIPHER_CTX_free(Ctx); }
};

const unsigned char *Bytes(const QByteArray &A) { return reinterpret_cast<const unsigned char *>(A.constData()); }
unsigned char *Bytes(QByteArray &A) { return reinterpret_cast<unsigned char *>(A.data()); }

// Gives nonce, tag and cipher text in that order, which Decrypt cuts apart by the same sizes. GCM
// adds no padding, so 5 bytes of text make 12 + 16 + 5 = 33 bytes, or 44 Base64 characters.
QByteArray Encrypt(const QByteArray &AKey, const QByteArray &APlain)
{
    // A fresh nonce for each call: repeating one under the same key would break GCM's secrecy and
    // its tag.
    QByteArray nonce(kNonceSize, '\0');
    if (RAND_bytes(Bytes(nonce), kNonceSize) != 1)
        throw Rtl::Exception(QStringLiteral("No random bytes for a nonce"));
    TCipherContext c;
    QByteArray cipher(APlain.size(), '\0');
    QByteArray tag(kTagSize, '\0');
    int length = 0;
    int final = 0;
    if (!c.Ctx || EVP_EncryptInit_ex(c.Ctx, EVP_aes_256_gcm(), nullptr, Bytes(AKey), Bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(c.Ctx, Bytes(cipher), &length, Bytes(APlain), int(APlain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.Ctx, Bytes(cipher) + length, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, Bytes(tag)) != 1)
        throw Rtl::Exception(QStringLiteral("Encryption failed"));
    return nonce + tag + cipher;
}

std::optional<QByteArray> Decrypt(const QByteArray &AKey, const QByteArray &ASealed)
{
    // Anything shorter cannot hold a nonce and a tag; exactly 28 bytes is a sealed empty text.
    if (ASealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const QByteArray nonce = ASealed.left(kNonceSize);
    QByteArray tag = ASealed.mid(kNonceSize, kTagSize);
    const QByteArray cipher = ASealed.mid(kNonceSize + kTagSize);
    TCipherContext c;
    QByteArray plain(cipher.size(), '\0');
    int length = 0;
    int final = 0;
    // The tag is set before the final call, because that call compares it. Until then the
    // decrypted bytes are unproven, so plain is returned only afterwards.
    if (!c.Ctx || EVP_DecryptInit_ex(c.Ctx, EVP_aes_256_gcm(), nullptr, Bytes(AKey), Bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(c.Ctx, Bytes(plain), &length, Bytes(cipher), int(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.Ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, Bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(c.Ctx, Bytes(plain) + length, &final) != 1)
        return std::nullopt;
    return plain;
}

// Runs a keyring job to its end or the time-out; false on the time-out.
bool RunJob(QKeychain::Job &AJob, int ATimeoutMs)
{
    // The callers keep their jobs on the stack, so a job must not delete itself.
    AJob.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&AJob, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(ATimeoutMs, &loop, &QEventLoop::quit);
    AJob.start();
    // A job that finished inside start() has already called quit, which has no effect on a loop
    // not yet running; exec would then wait out the whole time-out.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

} // namespace

TKeyLookup TKeyFileStore::ReadKey(QByteArray &AKey)
{
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly))
        return TKeyLookup::klNotFound;
    // A copy that others could read is no longer ours alone, but it is still the key.
    file.setPermissions(kOwnerOnly);
    const QByteArray key = QByteArray::fromBase64(file.readAll().trimmed());
    // fromBase64 skips characters it does not know, so the length is what tells a damaged file.
    // AKey stays untouched then.
    if (key.size() != kKeySize)
        return TKeyLookup::klNotFound;
    AKey = key;
    return TKeyLookup::klFound;
}

bool TKeyFileStore::WriteKey(const QByteArray &AKey)
{
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    QSaveFile file(FPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray text = AKey.toBase64() + '\n';
    // The rights are narrowed before the key is written. QSaveFile puts the text under FPath only
    // at commit, so a failure here leaves an earlier key file as it was.
    if (!file.setPermissions(kOwnerOnly) || file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

TKeyLookup TSecretServiceStore::ReadKey(QByteArray &AKey)
{
    QKeychain::ReadPasswordJob job(FService);
    job.setKey(FKey);
    if (!RunJob(job, FTimeoutMs))
        return TKeyLookup::klUnavailable;
    if (job.error() == QKeychain::EntryNotFound)
        return TKeyLookup::klNotFound;
    if (job.error() != QKeychain::NoError)
        return TKeyLookup::klUnavailable;
    const QByteArray key = job.binaryData();
    if (key.size() != kKeySize)
        return TKeyLookup::klNotFound;
    AKey = key;
    return TKeyLookup::klFound;
}

bool TSecretServiceStore::WriteKey(const QByteArray &AKey)
{
    QKeychain::WritePasswordJob job(FService);
    job.setKey(FKey);
    job.setBinaryData(AKey);
    return RunJob(job, FTimeoutMs) && job.error() == QKeychain::NoError;
}

TDataProtector::TDataProtector(std::vector<std::unique_ptr<IKeyStore>> AStores) : FStores(std::move(AStores)) {}

bool TDataProtector::FindKey()
{
    if (!FKey.isEmpty())
        return true;
    for (const auto &store : FStores) {
        QByteArray key;
        if (store->ReadKey(key) == TKeyLookup::klFound) {
            FKey = key;
            return true;
        }
    }
    return false;
}

QString TDataProtector::Protect(const QString &APlain)
{
    if (!FindKey()) {
        QByteArray key(kKeySize, '\0');
        if (RAND_bytes(Bytes(key), kKeySize) != 1)
            throw Rtl::Exception(QStringLiteral("No random bytes for a key"));
        for (const auto &store : FStores)
            if (store->WriteKey(key)) {
                // Remembered only once a store has taken it: a text sealed under an unsaved key
                // could not be opened after a restart.
                FKey = key;
                break;
            }
        if (FKey.isEmpty())
            throw Rtl::Exception(QStringLiteral("No place to keep the protection key"));
    }
    return kPrefix + QString::fromLatin1(Encrypt(FKey, APlain.toUtf8()).toBase64());
}

std::optional<QString> TDataProtector::Unprotect(const QString &AText)
{
    if (!AText.startsWith(kPrefix) || !FindKey())
        return std::nullopt;
    const QByteArray::FromBase64Result sealed =
        QByteArray::fromBase64Encoding(AText.mid(kPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!sealed)
        return std::nullopt;
    const std::optional<QByteArray> plain = Decrypt(FKey, *sealed);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

} // namespace DataProtection
