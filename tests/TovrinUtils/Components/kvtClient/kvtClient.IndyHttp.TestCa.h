#pragma once

#include <QString>
#include <QStringList>

// A throw-away certificate authority and a server certificate it signs, written as PEM files,
// so TLS tests verify a real chain instead of switching verification off.
namespace IndyHttpTest {

struct TTestCertificates {
    QString CAFile;
    QString ServerCertFile;
    QString ServerKeyFile;
};

// AAltNames in OpenSSL's subjectAltName syntax, e.g. {"IP:127.0.0.1", "DNS:localhost"}.
// Files are named APrefix + "-ca.pem", "-server.pem" and "-server.key" inside ADir.
TTestCertificates MakeTestCertificates(const QString &ADir, const QString &APrefix, const QStringList &AAltNames);

} // namespace IndyHttpTest
