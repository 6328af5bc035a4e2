#pragma once

#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a message is made of: addresses, header encoding and body encodings.
namespace kvtClient::Mail::Detail {

// RFC 5321 4.5.3.1 and RFC 1035: the longest local part, domain and domain label.
inline constexpr int kMaxLocalPartLength = 64;
inline constexpr int kMaxDomainLength = 253;
inline constexpr int kMaxLabelLength = 63;
// RFC 2045: encoded body lines; RFC 2047: one encoded word; RFC 5322: the folding target.
inline constexpr int kMaxEncodedLineLength = 76;
inline constexpr int kMaxEncodedWordLength = 75;
inline constexpr int kFoldLineLength = 78;

// Shown in place of a plain-text part when there is only HTML.
inline const QString kHtmlOnlyFallbackText = QStringLiteral("Для просмотра письма требуется HTML-совместимый клиент.");

struct TMailbox {
    QString Name;
    QString Address;   // the domain in its ASCII form
};

// An address as it may go into MAIL FROM, RCPT TO and a header: a dot-atom local part and a host
// name (an international one is turned into its ASCII form). Returns the empty text and the
// reason when AAddress is not one.
QString NormalizeAddress(const QString &AAddress, QString *AReason = nullptr);
// Splits at "," and ";" outside quotes and angle brackets; raises EMailMessageError naming the
// field (AFieldCaption) and the bad entry.
QList<TMailbox> ParseAddressList(const QString &AList, const QString &AFieldCaption);

// A header line "Name: value" folded to kFoldLineLength where it can be: printable ASCII stays as
// it is, anything else becomes RFC 2047 B-encoded words over UTF-8, none split inside a character.
// Raises EMailMessageError when the value holds CR or LF.
QByteArray EncodeUnstructuredHeader(const QByteArray &AName, const QString &AValue, const QString &AFieldCaption);
QByteArray EncodeMailboxListHeader(const QByteArray &AName, const QList<TMailbox> &AMailboxes);
// The display name as a phrase: an atom run, a quoted string, or encoded words.
QByteArray EncodeDisplayName(const QString &AName);

// RFC 2045 quoted-printable of the UTF-8 text, line breaks as CR LF.
QByteArray EncodeQuotedPrintable(const QString &AText);
QByteArray EncodeBase64Lines(const QByteArray &AData);

// RFC 5322 date-time, e.g. "Mon, 15 Dec 2025 09:30:00 +0300".
QByteArray FormatMailDate(const QDateTime &ALocalTime);

} // namespace kvtClient::Mail::Detail
