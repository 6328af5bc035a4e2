/*
 * Checks how an update package is described, signed and recognised: the manifest text, the rule
 * for file names, the Ed25519 signature, the file hash and the build number stamped into the
 * package. Most cases start from one fixed manifest and change a copy of it, so each shows the
 * effect of a single difference. Key pairs are generated afresh for the signature tests, and the
 * tests that read files write them into temporary folders. No server or database is involved.
 */
#include "Platform/DataServer/DataServer.UpdatePackage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>

namespace {

using DataServer::TUpdateManifest;

// A fresh Ed25519 key pair as PEM texts.
struct TKeyPair {
    QByteArray Private;
    QByteArray Public;
};

// Takes over the BIO and frees it. BIO_get_mem_data gives a pointer into the BIO's own buffer, so
// the bytes have to be copied into the result before the BIO goes.
QByteArray BioText(BIO *ABio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(ABio, &data);
    QByteArray text(data, int(size));
    BIO_free(ABio);
    return text;
}

TKeyPair MakeKeyPair()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO *privateBio = BIO_new(BIO_s_mem());
    BIO *publicBio = BIO_new(BIO_s_mem());
    // The null cipher and callback leave the private key unencrypted, so it can be read back
    // without a passphrase.
    PEM_write_bio_PrivateKey(privateBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_PUBKEY(publicBio, key);
    EVP_PKEY_free(key);
    return {BioText(privateBio), BioText(publicBio)};
}

// The common starting point of the manifest tests. The hash is the SHA-256 of the three bytes
// "abc", which the FileSha256 test relies on, so it can't be replaced by an arbitrary value.
TUpdateManifest Manifest()
{
    TUpdateManifest manifest;
    manifest.Build = 7;
    manifest.Release = 11;
    manifest.FileName = QStringLiteral("Velmora_setup-2.0.11.7");
    manifest.FileSize = 123456;
    manifest.FileHash = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    return manifest;
}

TEST(UpdatePackage, ManifestText_OneLinePerFieldWithTheHashInLowerCase)
{
    TUpdateManifest manifest = Manifest();
    // The manifest goes in with an upper-case hash while the expected text has it in lower case,
    // which proves that the conversion happens when the text is made.
    manifest.FileHash = manifest.FileHash.toUpper();
    EXPECT_EQ(DataServer::ManifestText(manifest),
              QByteArray("Velmora update package\nbuild=7\nrelease=11\nfile=Velmora_setup-2.0.11.7\nsize=123456\n"
                         "sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"));
}

struct TNameCase {
    const char *Name;
    // UTF-16, so that a name outside ASCII can be listed next to the others.
    const char16_t *FileName;
    bool Accepted;
};

class UpdatePackageName : public ::testing::TestWithParam<TNameCase> {};

TEST_P(UpdatePackageName, OnlyBarePackageNamesAreAccepted)
{
    EXPECT_EQ(DataServer::IsPackageFileName(QString::fromUtf16(GetParam().FileName)), GetParam().Accepted);
}

// A name must start with the exact prefix, case included, and may go on with a version or
// underscores. Path separators of either kind, two dots in a row, a blank, a Cyrillic letter and
// the .PART ending each make it unacceptable, even behind a correct prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatePackageName,
    ::testing::Values(TNameCase{"Plain", u"Velmora_setup", true},
                      TNameCase{"WithVersion", u"Velmora_setup-2.0.11.7", true},
                      TNameCase{"Underscores", u"Velmora_setup_2_0", true},
                      TNameCase{"ParentFolder", u"../Velmora_setup", false},
                      TNameCase{"DotsInside", u"Velmora_setup..x", false},
                      TNameCase{"Separator", u"Velmora_setup/x", false},
                      TNameCase{"BackslashSeparator", u"Velmora_setup\\x", false},
                      TNameCase{"AbsolutePath", u"/tmp/Velmora_setup", false},
                      TNameCase{"OtherProgram", u"installer-2.0", false},
                      TNameCase{"PrefixInOtherCase", u"velmora_setup", false},
                      TNameCase{"ThePartialFileName", u"Velmora_setup.PART", false},
                      TNameCase{"Blank", u"Velmora_setup x", false},
                      TNameCase{"NotAscii", u"Velmora_setup-\u0432", false},
                      TNameCase{"Empty", u"", false}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(UpdatePackage, IsPackageFileName_LongestNameAtTheLimit)
{
    const QString prefix = QStringLiteral("Velmora_setup");
    // The filler is the limit minus the prefix length, so the whole name has exactly
    // kMaxPackageNameLength characters; the next check adds one more and must fail.
    EXPECT_TRUE(DataServer::IsPackageFileName(prefix + QString(DataServer::kMaxPackageNameLength - prefix.size(), u'x')));
    EXPECT_FALSE(
        DataServer::IsPackageFileName(prefix + QString(DataServer::kMaxPackageNameLength - prefix.size() + 1, u'x')));
}

TEST(UpdatePackage, Signature_VerifiesTheSignedManifestOnlyUnderItsKey)
{
    const TKeyPair keys = MakeKeyPair();
    QString error;
    const QString signature = DataServer::SignManifest(Manifest(), keys.Private, error);
    ASSERT_FALSE(signature.isEmpty()) << error.toStdString();
    EXPECT_TRUE(DataServer::VerifyManifest(Manifest(), signature, keys.Public));
    // Letter case in the hash must not matter: the signature was made over the lower-case form and
    // still has to match.
    TUpdateManifest upper = Manifest();
    upper.FileHash = upper.FileHash.toUpper();
    EXPECT_TRUE(DataServer::VerifyManifest(upper, signature, keys.Public));
    // A second, freshly made key pair: its public key is well formed but does not belong to the
    // signature.
    EXPECT_FALSE(DataServer::VerifyManifest(Manifest(), signature, MakeKeyPair().Public));
    // Broken input has to end in a plain false: first a key that is no PEM text, then an empty
    // signature, then characters that are not Base64.
    EXPECT_FALSE(DataServer::VerifyManifest(Manifest(), signature, QByteArray("not a key")));
    EXPECT_FALSE(DataServer::VerifyManifest(Manifest(), QString(), keys.Public));
    EXPECT_FALSE(DataServer::VerifyManifest(Manifest(), QStringLiteral("@@@"), keys.Public));
    // The public key rebuilt from its PEM body, as the client carries it.
    QByteArray body = keys.Public;
    // Removing the two marker lines and the line breaks leaves the Base64 body as one unbroken
    // string, the form PublicKeyPemFromBody has to turn back into a readable key.
    body.replace("-----BEGIN PUBLIC KEY-----", "").replace("-----END PUBLIC KEY-----", "").replace("\n", "");
    EXPECT_TRUE(DataServer::VerifyManifest(Manifest(), signature, DataServer::PublicKeyPemFromBody(body)));
}

TEST(UpdatePackage, Signature_EveryFieldIsCovered)
{
    const TKeyPair keys = MakeKeyPair();
    QString error;
    const QString signature = DataServer::SignManifest(Manifest(), keys.Private, error);
    // One change for each field of the manifest; a field added to TUpdateManifest needs an entry
    // here to be covered. The hash change swaps the leading b for a c, so the value keeps its
    // length and stays valid hex.
    const std::vector<std::pair<const char *, std::function<void(TUpdateManifest &)>>> changes{
        {"Build", [](TUpdateManifest &m) { m.Build = 8; }},
        {"Release", [](TUpdateManifest &m) { m.Release = 12; }},
        {"FileName", [](TUpdateManifest &m) { m.FileName += u'x'; }},
        {"FileSize", [](TUpdateManifest &m) { m.FileSize += 1; }},
        {"FileHash", [](TUpdateManifest &m) { m.FileHash[0] = u'c'; }},
    };
    for (const auto &[name, change] : changes) {
        // Starts from a fresh manifest each time, so the changes don't add up and a failure points
        // to the one field named in the message.
        TUpdateManifest changed = Manifest();
        change(changed);
        EXPECT_FALSE(DataServer::VerifyManifest(changed, signature, keys.Public)) << name;
    }
}

TEST(UpdatePackage, SignManifest_RefusesAKeyThatIsNoEd25519PrivateKey)
{
    QString error;
    // The key text is valid PEM and of the right algorithm, but holds the public half. The result
    // must be empty and the reason given in the error text.
    EXPECT_TRUE(DataServer::SignManifest(Manifest(), MakeKeyPair().Public, error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("the key file holds no Ed25519 private key in PEM form"));
}

TEST(UpdatePackage, FileSha256_LowerCaseHexOrEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("abc"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing flushes QFile's buffer; without it the hash could be taken over a file that is still
    // empty.
    file.close();
    EXPECT_EQ(DataServer::FileSha256(path), Manifest().FileHash);
    EXPECT_TRUE(DataServer::FileSha256(dir.filePath(QStringLiteral("missing"))).isEmpty());
    // The flag is set before the call, so an abandoned calculation has to give the same empty
    // result as a missing file, not the hash of a part.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(DataServer::FileSha256(path, &stop).isEmpty());
}

// The build number a package carries: the first marker followed by five digits counts; a marker
// without them (the search text inside a program) does not.
struct TPackageBuildCase {
    const char *Name;
    // The complete content of the file, zero bytes included.
    QByteArray Bytes;
    // The expected number, with 0 for a file that carries no usable stamp.
    int Build;
};

class PackageBuildOf : public ::testing::TestWithParam<TPackageBuildCase> {};

TEST_P(PackageBuildOf, ReadsTheStampedNumber)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Velmora_setup"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(GetParam().Bytes);
    out.close();
    EXPECT_EQ(DataServer::PackageBuild(file), GetParam().Build);
}

// Holds the text VELMORA_SETUP_BUILD=00012, made by the same function that makes real stamps, so
// the cases follow its format.
const QByteArray kStamp12 = QByteArray(DataServer::PackageBuildStamp(12).Text);

// Literals with zero bytes are given their length, because QByteArray would otherwise stop at the
// first zero: 1 + 3 + 2 = 6 bytes for the first, 20 + 1 = 21 for the bare marker. The "\x7f" is a
// literal of its own, since the E of ELF would otherwise be read as another hex digit. In
// "CutShort" two digits follow the marker instead of five, which counts as no stamp.
INSTANTIATE_TEST_SUITE_P(
    UpdatePackage, PackageBuildOf,
    ::testing::Values(TPackageBuildCase{"Stamped", QByteArray("\x7f" "ELF\0\0", 6) + kStamp12 + QByteArray(1, '\0'), 12},
                      TPackageBuildCase{"MarkerWithoutDigitsFirst",
                                        QByteArray("VELMORA_SETUP_BUILD=\0", 21) + kStamp12, 12},
                      TPackageBuildCase{"NoStamp", QByteArray("#!/bin/sh\nexit 0\n"), 0},
                      TPackageBuildCase{"CutShort", QByteArray("VELMORA_SETUP_BUILD=12"), 0}),
    [](const ::testing::TestParamInfo<TPackageBuildCase> &AInfo) { return std::string(AInfo.param.Name); });

// Short numbers are padded with zeros, 7 to 00007, while 65535 fills the five places by itself.
TEST(UpdatePackage, PackageBuildStamp_FiveDigits)
{
    EXPECT_STREQ(DataServer::PackageBuildStamp(7).Text, "VELMORA_SETUP_BUILD=00007");
    EXPECT_STREQ(DataServer::PackageBuildStamp(65535).Text, "VELMORA_SETUP_BUILD=65535");
}

} // namespace
