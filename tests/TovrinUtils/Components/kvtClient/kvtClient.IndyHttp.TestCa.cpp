/*
 * Builds a small certificate chain with OpenSSL and saves it as PEM: a self-signed P-256 CA, then
 * a server certificate signed with that CA's key. Both take the same path: a fresh key, the basic
 * fields, the extensions and last the signature, which covers everything set before it. The CA key
 * lives in memory for one call and is not written out. A failed check throws, and the smart
 * pointers release the keys and certificates made so far.
 */
#include "kvtClient.IndyHttp.TestCa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace IndyHttpTest {

namespace {

constexpr long kValiditySeconds = 7L * 24 * 3600;

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool AOk, const char *AWhat)
{
    if (!AOk)
        throw std::runtime_error(std::string("test certificate: ") + AWhat);
}

TKey NewKey()
{
    TKey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(key != nullptr, "key generation");
    return key;
}

// AValue uses OpenSSL's extension configuration syntax, with an optional "critical," prefix. The
// context supplies what some values are derived from: "hash" reads the key of ACert, "keyid" the
// key identifier of AIssuer.
void AddExtension(X509 *ACert, X509 *AIssuer, int ANid, const QString &AValue)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, AIssuer, ACert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, ANid, AValue.toLatin1().constData());
    Check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the original still has to be freed; -1 appends.
    X509_add_ext(ACert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signed by AIssuer with AIssuerKey, or self-signed when AIssuer is null.
TCert NewCertificate(EVP_PKEY *AKey, const char *ACommonName, long ASerial, X509 *AIssuer, EVP_PKEY *AIssuerKey)
{
    TCert cert(X509_new(), X509_free);
    Check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that permits extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ASerial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), AKey);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(ACommonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), AIssuer ? X509_get_subject_name(AIssuer) : name);
    // Returned without a signature, since extensions added afterwards would invalidate it.
    return cert;
}

void WritePem(const QString &AFile, X509 *ACert, EVP_PKEY *AKey)
{
    BIO *bio = BIO_new_file(AFile.toLocal8Bit().constData(), "w");
    Check(bio != nullptr, "open file");
    const bool ok = ACert ? PEM_write_bio_X509(bio, ACert) == 1
                          : PEM_write_bio_PrivateKey(bio, AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Freed before the check, because a throw would otherwise leak the BIO and its open file.
    BIO_free(bio);
    Check(ok, "write file");
}

} // namespace

TTestCertificates MakeTestCertificates(const QString &ADir, const QString &APrefix, const QStringList &AAltNames)
{
    // Keeps serials distinct across calls, whose CAs share one name: the first call uses 1001 and
    // 1002, the next 1003 and 1004.
    static long serial = 1000;
    TKey caKey = NewKey();
    TCert ca = NewCertificate(caKey.get(), "Velmora test CA", ++serial, nullptr, nullptr);
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, QStringLiteral("critical,CA:TRUE"));
    AddExtension(ca.get(), ca.get(), NID_key_usage, QStringLiteral("critical,keyCertSign,cRLSign"));
    // Must be in place before the server's authority key identifier, which copies it.
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, QStringLiteral("hash"));
    Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    TKey serverKey = NewKey();
    TCert server = NewCertificate(serverKey.get(), "Velmora test server", ++serial, ca.get(), caKey.get());
    AddExtension(server.get(), ca.get(), NID_basic_constraints, QStringLiteral("critical,CA:FALSE"));
    AddExtension(server.get(), ca.get(), NID_key_usage, QStringLiteral("critical,digitalSignature"));
    AddExtension(server.get(), ca.get(), NID_ext_key_usage, QStringLiteral("serverAuth"));
    AddExtension(server.get(), ca.get(), NID_authority_key_identifier, QStringLiteral("keyid:always"));
    AddExtension(server.get(), ca.get(), NID_subject_alt_name, AAltNames.join(u','));
    Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "sign server");

    TTestCertificates files{ADir + u'/' + APrefix + QStringLiteral("-ca.pem"),
                            ADir + u'/' + APrefix + QStringLiteral("-server.pem"),
                            ADir + u'/' + APrefix + QStringLiteral("-server.key")};
    WritePem(files.CAFile, ca.get(), nullptr);
    WritePem(files.ServerCertFile, server.get(), nullptr);
    WritePem(files.ServerKeyFile, nullptr, serverKey.get());
    return files;
}

} // namespace IndyHttpTest
