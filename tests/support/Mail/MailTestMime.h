#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A small reader of the messages the tests build and the servers receive, independent of the
// writer under test: unfolding, encoded words, multipart, quoted-printable and base64.
namespace MailTest {

struct TMimeEntity {
    QList<QPair<QByteArray, QByteArray>> RawHeaders;   // names lower-cased, values unfolded
    QByteArray Body;                                   // transfer encoding undone
    QList<TMimeEntity> Parts;

    QByteArray Raw(const QByteArray &AName) const;
    bool Has(const QByteArray &AName) const;
    // The header with its encoded words decoded.
    QString Text(const QByteArray &AName) const;
    // "text/plain", lower-cased.
    QByteArray ContentType() const;
    QByteArray Parameter(const QByteArray &AHeader, const QByteArray &AName) const;
};

TMimeEntity ParseMime(const QByteArray &AMessage);
QString DecodeEncodedWords(const QByteArray &AValue);
QByteArray DecodeQuotedPrintable(const QByteArray &AText);
// The header lines of AMessage as sent, folding kept.
QList<QByteArray> HeaderLines(const QByteArray &AMessage);

} // namespace MailTest
