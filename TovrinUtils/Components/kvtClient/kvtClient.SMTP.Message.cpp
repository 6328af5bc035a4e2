// Building a mail message: addresses checked and encoded, headers as encoded words folded at
// blanks, the text, HTML and attachment parts, and the message from a queue item's data.

#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP_p.h"

#include "Platform/Threading/Threading.Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <cstring>

namespace kvtClient::Mail::Detail {

namespace {

// Ends each header and body line built here; EncodeQuotedPrintable turns the line ends of the text
// into it as well.
const QByteArray kCrLf = "\r\n";
// Whole characters of at most 39 bytes make a 64-character encoded word, so "Subject: " and a word
// still fit one encoded line.
constexpr int kEncodedWordBytes = 39;
// RFC 5322 2.1.1: no line may be longer, folded or not.
constexpr int kMaxHeaderLineLength = 998;

// The dot is left out on purpose: NormalizeAddress admits it separately with rules on its
// position, and a display name that has one is quoted.
const char kAtextSpecials[] = "!#$%&'*+-/=?^_`{|}~";

// The zero test is needed because strchr also finds the terminating zero of the list. The 0x80
// test comes before the cast to char, which could cut a wider character down to a listed one:
// U+0121 would become 0x21, the exclamation mark.
bool IsAtext(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           (u < 0x80 && u != 0 && std::strchr(kAtextSpecials, char(u)) != nullptr);
}

// True for an empty text; false for tabs and other control characters, so the callers send those
// encoded.
bool IsPrintableAscii(const QString &AText)
{
    for (QChar c : AText)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

bool HasLineBreak(const QString &AText) { return AText.contains(u'\r') || AText.contains(u'\n'); }

// A line break inside a header value would end that header and let the rest of the value be read
// as another one, so the text is refused with the field's caption in the error.
void RefuseLineBreak(const QString &AText, const QString &AFieldCaption)
{
    if (HasLineBreak(AText))
        throw EMailMessageError(QStringLiteral("Перевод строки в поле «%1» недопустим").arg(AFieldCaption));
}

// Encoded words of whole characters, separated by blanks.
QByteArray EncodeWords(const QString &AText)
{
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < AText.size();) {
        // Both halves of a surrogate pair are taken together, because half a pair has no UTF-8
        // form of its own.
        const qsizetype length = (AText[i].isHighSurrogate() && i + 1 < AText.size()) ? 2 : 1;
        const QByteArray bytes = AText.mid(i, length).toUtf8();
        i += length;
        // Cyrillic letters take two bytes each: 19 of them make 38, the twentieth would make 40,
        // so the word closes with 19. A character has at most four bytes, so an empty chunk never
        // gets here and no empty word is written.
        if (chunk.size() + bytes.size() > kEncodedWordBytes) {
            words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty())
        words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
    // Readers drop the blank between two neighbouring encoded words, so a text cut here is shown
    // joined again; the callers use these blanks as places to fold.
    return words.join(' ');
}

// Breaks "Name: value" at blanks so lines stay within kFoldLineLength where a blank allows it;
// the first word of the value stays beside the name.
QByteArray FoldAtBlanks(const QByteArray &AUnfolded)
{
    // The header must already contain its colon and blank; the break points are counted from the
    // value that follows them.
    const qsizetype valueStart = AUnfolded.indexOf(": ") + 2;
    QByteArray folded;
    qsizetype lineStart = 0;
    qsizetype lastBlank = -1;
    for (qsizetype i = 0; i < AUnfolded.size(); ++i) {
        if (AUnfolded[i] == ' ' && i > valueStart)
            lastBlank = i;
        // A blank standing right at the limit has just been recorded and can serve as the break. A
        // word longer than the limit has no earlier blank, so its line runs on until the next one.
        // Only the line end is inserted, so unfolding gives back the same text.
        if (i - lineStart >= kFoldLineLength && lastBlank > lineStart) {
            folded += AUnfolded.mid(lineStart, lastBlank - lineStart) + kCrLf;
            lineStart = lastBlank;   // the blank opens the continuation line
            lastBlank = -1;
        }
    }
    return folded + AUnfolded.mid(lineStart);
}

// Expects an address from NormalizeAddress, which holds ASCII only, so the conversion to Latin-1
// loses nothing.
QByteArray FormatMailbox(const TMailbox &AMailbox)
{
    if (AMailbox.Name.isEmpty())
        return AMailbox.Address.toLatin1();
    return EncodeDisplayName(AMailbox.Name) + " <" + AMailbox.Address.toLatin1() + '>';
}

// Twelve random bytes become 24 hex digits, and a new set is drawn for each multipart, so an inner
// boundary differs from the one around it.
QByteArray NewBoundary()
{
    // "=_" never occurs in quoted-printable or base64 text.
    QByteArray random(12, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return "=_Velmora_" + random.toHex();
}

// Each part brings its own headers, blank line and body. The result has the same shape, so one
// multipart can be a part of another, as the alternative bodies are inside "mixed".
QByteArray Multipart(const QByteArray &ASubtype, const QList<QByteArray> &AParts)
{
    const QByteArray boundary = NewBoundary();
    // The boundary contains an equals sign, which a parameter may hold only in quotes.
    QByteArray entity = "Content-Type: multipart/" + ASubtype + ";" + kCrLf + " boundary=\"" + boundary + "\"" + kCrLf + kCrLf;
    // The line end after a part belongs to the delimiter that follows, not to the part's content.
    for (const QByteArray &part : AParts)
        entity += "--" + boundary + kCrLf + part + kCrLf;
    return entity + "--" + boundary + "--" + kCrLf;
}

// The result has no line end after the text; Multipart or the caller adds it.
QByteArray TextPart(const QByteArray &ASubtype, const QString &AText)
{
    return "Content-Type: text/" + ASubtype + "; charset=utf-8" + kCrLf +
           "Content-Transfer-Encoding: quoted-printable" + kCrLf + kCrLf + EncodeQuotedPrintable(AText);
}

// Expects printable ASCII, which both callers check first. Quotes and backslashes get a backslash
// before them: a"b becomes "a\"b".
QByteArray QuotedParameter(const QString &AValue)
{
    QByteArray quoted = "\"";
    for (char c : AValue.toLatin1()) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Only the file name goes into the mail, not its directory. The type is chosen by the extension
// alone, so the content plays no part in it.
QByteArray AttachmentPart(const QString &APath, const QByteArray &AData)
{
    const QString name = QFileInfo(APath).fileName();
    const QByteArray type = QMimeDatabase().mimeTypeForFile(APath, QMimeDatabase::MatchExtension).name().toLatin1();
    QByteArray nameParam, fileParam;
    if (IsPrintableAscii(name)) {
        nameParam = "name=" + QuotedParameter(name);
        fileParam = "filename=" + QuotedParameter(name);
    } else {
        // RFC 2231 for readers that know it, an encoded word for those that do not.
        nameParam = "name=\"" + EncodeWords(name) + '"';
        fileParam = "filename*=UTF-8''" + name.toUtf8().toPercentEncoding();
    }
    return "Content-Type: " + (type.isEmpty() ? QByteArray("application/octet-stream") : type) + ";" + kCrLf +
           " " + nameParam + kCrLf + "Content-Disposition: attachment;" + kCrLf + " " + fileParam + kCrLf +
           "Content-Transfer-Encoding: base64" + kCrLf + kCrLf + EncodeBase64Lines(AData);
}

} // namespace

// Returns the address with its domain in the ASCII form, or an empty string when it is refused.
// AReason may be null and is written only on refusal. A quoted local part is refused too, since
// the quote is not among the admitted characters.
QString NormalizeAddress(const QString &AAddress, QString *AReason)
{
    const auto refuse = [AReason](const QString &AWhy) {
        if (AReason)
            *AReason = AWhy;
        return QString();
    };
    // Blanks and line breaks at the ends are dropped here, so the next check catches only those
    // inside.
    const QString address = AAddress.trimmed();
    if (HasLineBreak(address))
        return refuse(QStringLiteral("перевод строки"));
    // Splitting at the last sign leaves an extra one in the local part, where the character check
    // refuses it.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return refuse(QStringLiteral("нет знака @"));
    const QString local = address.left(at);
    const QString domain = address.mid(at + 1);
    if (local.isEmpty())
        return refuse(QStringLiteral("пустое имя до @"));
    if (local.size() > kMaxLocalPartLength)
        return refuse(QStringLiteral("имя до @ длиннее %1 символов").arg(kMaxLocalPartLength));
    if (local.startsWith(u'.') || local.endsWith(u'.') || local.contains(QStringLiteral("..")))
        return refuse(QStringLiteral("неверное положение точки в имени до @"));
    for (QChar c : local)
        if (c != u'.' && !IsAtext(c))
            return refuse(QStringLiteral("недопустимый знак «%1» в имени до @").arg(c));
    if (domain.isEmpty())
        return refuse(QStringLiteral("пустой домен"));
    // The limits below are applied to the encoded domain, since that is the form sent and it can
    // be longer than the one typed.
    const QString ace = QString::fromLatin1(QUrl::toAce(domain));
    if (ace.isEmpty())
        return refuse(QStringLiteral("неверный домен"));
    if (ace.size() > kMaxDomainLength)
        return refuse(QStringLiteral("домен длиннее %1 символов").arg(kMaxDomainLength));
    // Two dots in a row give an empty label, which is refused with the overlong ones.
    for (const QString &label : ace.split(u'.')) {
        if (label.isEmpty() || label.size() > kMaxLabelLength)
            return refuse(QStringLiteral("часть домена пуста или длиннее %1 символов").arg(kMaxLabelLength));
        if (label.startsWith(u'-') || label.endsWith(u'-'))
            return refuse(QStringLiteral("часть домена начинается или кончается дефисом"));
        for (QChar c : label)
            if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-')
                return refuse(QStringLiteral("недопустимый знак «%1» в домене").arg(c));
    }
    return local + u'@' + ace;
}

// Works in two passes: the text is cut at commas and semicolons outside quotes and angle brackets,
// then each entry is split into name and address. Blank entries are skipped, so an empty list
// gives an empty result; the first bad address throws and nothing is returned.
QList<TMailbox> ParseAddressList(const QString &AList, const QString &AFieldCaption)
{
    RefuseLineBreak(AList, AFieldCaption);
    QStringList entries;
    QString current;
    bool quoted = false, angled = false;
    for (qsizetype i = 0; i < AList.size(); ++i) {
        const QChar c = AList[i];
        // An escaped character is copied along with its backslash, so an escaped quote does not
        // close the name; the backslash is removed later, when the name is taken out of its
        // quotes.
        if (quoted && c == u'\\' && i + 1 < AList.size()) {
            current += c;
            current += AList[++i];
            continue;
        }
        if (c == u'"' && !angled)
            quoted = !quoted;
        else if (c == u'<' && !quoted)
            angled = true;
        else if (c == u'>' && !quoted)
            angled = false;
        // In "Sales, North" <x>; y the comma is inside quotes, so only the semicolon cuts and two
        // entries result.
        if ((c == u',' || c == u';') && !quoted && !angled) {
            entries.append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The last entry has no separator after it and is added here.
    entries.append(current);

    QList<TMailbox> mailboxes;
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        TMailbox mailbox;
        QString address = entry;
        const qsizetype open = entry.lastIndexOf(u'<');
        if (open >= 0 && entry.endsWith(u'>')) {
            // Two characters, the brackets, are left out of the length: in N <a> the size is 5 and
            // the bracket is at 2, so one character is taken from position 3.
            address = entry.mid(open + 1, entry.size() - open - 2);
            QString name = entry.left(open).trimmed();
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one. The name is stored bare because EncodeDisplayName puts quotes back where they
            // are needed.
            if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
                name = name.mid(1, name.size() - 2);
                name.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            }
            mailbox.Name = name;
        }
        QString reason;
        mailbox.Address = NormalizeAddress(address, &reason);
        if (mailbox.Address.isEmpty())
            throw EMailMessageError(QStringLiteral("Неверный адрес в поле «%1»: \"%2\" (%3)").arg(AFieldCaption, entry, reason));
        mailboxes.append(mailbox);
    }
    return mailboxes;
}

// Picks one of three forms: encoded words for text outside printable ASCII, the bare name when it
// has only atom characters and blanks, quotes otherwise, as for Sales, North. A plain name
// containing "=?" is encoded too, or a reader could take it for an encoded word.
QByteArray EncodeDisplayName(const QString &AName)
{
    if (!IsPrintableAscii(AName) || AName.contains(QStringLiteral("=?")))
        return EncodeWords(AName);
    bool atoms = true;
    for (QChar c : AName)
        atoms = atoms && (c == u' ' || IsAtext(c));
    return atoms ? AName.toLatin1() : QuotedParameter(AName);
}

// Plain text is sent as it stands when folding can keep its lines within the limit; anything else
// goes as encoded words.
QByteArray EncodeUnstructuredHeader(const QByteArray &AName, const QString &AValue, const QString &AFieldCaption)
{
    RefuseLineBreak(AValue, AFieldCaption);
    const QByteArray prefix = AName + ": ";
    if (IsPrintableAscii(AValue) && !AValue.contains(QStringLiteral("=?"))) {
        const QByteArray folded = FoldAtBlanks(prefix + AValue.toLatin1());
        bool fits = true;
        // A long run without blanks cannot be folded, so it can fail this test and fall through to
        // encoded words, which can be cut anywhere between characters.
        for (const QByteArray &line : folded.split('\n'))
            fits = fits && line.size() <= kMaxHeaderLineLength;
        if (fits)
            return folded;
    }
    // Base64 has no blanks, so only the separators are replaced: the first word stays beside the
    // header name and each further one gets a continuation line.
    return prefix + EncodeWords(AValue).replace(' ', kCrLf + ' ');
}

// Does not check for line breaks itself; the names must come from ParseAddressList or have passed
// RefuseLineBreak. The blank after each comma gives FoldAtBlanks a place to break between
// mailboxes.
QByteArray EncodeMailboxListHeader(const QByteArray &AName, const QList<TMailbox> &AMailboxes)
{
    QList<QByteArray> formatted;
    for (const TMailbox &mailbox : AMailboxes)
        formatted.append(FormatMailbox(mailbox));
    return FoldAtBlanks(AName + ": " + formatted.join(", "));
}

QByteArray EncodeQuotedPrintable(const QString &AText)
{
    QString text = AText;
    // The pair must be replaced before the lone carriage return, otherwise each pair would turn
    // into two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QList<QByteArray> encodedLines;
    for (const QByteArray &line : text.toUtf8().split('\n')) {
        QList<QByteArray> tokens;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const quint8 c = quint8(line[i]);
            const bool lastOfLine = i == line.size() - 1;
            // A blank or tab at the end of a line is encoded, since mail transport may strip it
            // there; the equals sign is encoded as =3D because it opens an escape.
            const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lastOfLine);
            // Each escape is kept as one token of three characters, so the line breaking below
            // cannot cut it.
            tokens.append(literal ? QByteArray(1, char(c)) : "=" + QByteArray(1, char(c)).toHex().toUpper());
        }
        QByteArray encoded, current;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            // The soft break "=" needs a column of its own, except after the line's last token.
            const qsizetype limit = i == tokens.size() - 1 ? kMaxEncodedLineLength : kMaxEncodedLineLength - 1;
            if (current.size() + tokens[i].size() > limit) {
                encoded += current + "=" + kCrLf;
                current.clear();
            }
            current += tokens[i];
        }
        encodedLines.append(encoded + current);
    }
    return encodedLines.join(kCrLf);
}

// Each line gets a line end, the last and possibly shorter one included; empty data gives an empty
// result.
QByteArray EncodeBase64Lines(const QByteArray &AData)
{
    const QByteArray base64 = AData.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < base64.size(); i += kMaxEncodedLineLength)
        lines += base64.mid(i, kMaxEncodedLineLength) + kCrLf;
    return lines;
}

// The C locale keeps the day and month names English, as mail dates require, whatever the user's
// language. The offset is split from its magnitude, so the sign appears once: -210 minutes gives 3
// and 30, written -0330.
QByteArray FormatMailDate(const QDateTime &ALocalTime)
{
    const int offsetMinutes = ALocalTime.offsetFromUtc() / 60;
    const int magnitude = std::abs(offsetMinutes);
    return QLocale::c().toString(ALocalTime, QStringLiteral("ddd, d MMM yyyy HH:mm:ss ")).toLatin1() +
           (offsetMinutes < 0 ? '-' : '+') +
           QByteArray::number(magnitude / 60).rightJustified(2, '0') +
           QByteArray::number(magnitude % 60).rightJustified(2, '0');
}

} // namespace kvtClient::Mail::Detail

using namespace kvtClient::Mail::Detail;

// Drops the display names and keeps the normalized addresses; throws as ParseAddressList does on a
// bad one.
QStringList MailAddressList(const QString &AList, const QString &AFieldCaption)
{
    QStringList addresses;
    for (const TMailbox &mailbox : ParseAddressList(AList, AFieldCaption))
        addresses.append(mailbox.Address);
    return addresses;
}

QString TMailQueueItem::ToAddrsAsStr() const { return ToAddrs.join(QStringLiteral(", ")); }
QString TMailQueueItem::CcAddrsAsStr() const { return CcAddrs.join(QStringLiteral(", ")); }
QString TMailQueueItem::BccAddrsAsStr() const { return BccAddrs.join(QStringLiteral(", ")); }

// The address lists become single strings that BuildMessageFromData parses again, so a comma
// inside a display name must already be in quotes. Nothing is checked here.
TMailData TAsyncSmtpSender::MailDataFromItem(const TMailQueueItem &AItem)
{
    // Empty entries add no separator, so the lists never start or end with one.
    const auto join = [](const QStringList &AList) {
        QString text;
        for (const QString &entry : AList) {
            if (!text.isEmpty())
                text += QStringLiteral(", ");
            text += entry;
        }
        return text;
    };
    TMailData mail;
    mail.FromAddress = AItem.FromAddr;
    mail.FromName = AItem.FromName;
    mail.ToList = join(AItem.ToAddrs);
    mail.CC = join(AItem.CcAddrs);
    mail.BCC = join(AItem.BccAddrs);
    mail.Subject = AItem.Subject;
    mail.HtmlBody = AItem.HtmlBody;
    mail.PlainBody = AItem.PlainBody;
    mail.Attachments = AItem.Attachments;
    return mail;
}

// Builds <stamp.guid@domain> with 14 digits of time and 32 hex digits of a new UUID.
// BuildMessageFromData passes the normalized sender, so the domain is ASCII and survives the
// Latin-1 conversion of the header.
QString TAsyncSmtpSender::MakeMessageID(const QString &AFromAddress)
{
    const qsizetype at = AFromAddress.indexOf(u'@');
    const QString domain = at >= 0 ? AFromAddress.mid(at + 1) : QStringLiteral("localhost");
    const QString stamp = Threading::DefaultClock().Now().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString guid = QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex());
    return u'<' + stamp + u'.' + guid + u'@' + domain + u'>';
}

// Checks the sender, recipients and attachments before any header is built; a failure throws
// EMailMessageError, so no partial message is returned.
TMailMessage TAsyncSmtpSender::BuildMessageFromData(const TMailData &AMail)
{
    RefuseLineBreak(AMail.FromName, QStringLiteral("Имя отправителя"));
    // Checked before NormalizeAddress, which would silently trim a line break at either end.
    RefuseLineBreak(AMail.FromAddress, QStringLiteral("Адрес отправителя"));
    RefuseLineBreak(AMail.Subject, QStringLiteral("Тема"));
    QString reason;
    const QString from = NormalizeAddress(AMail.FromAddress, &reason);
    if (from.isEmpty())
        throw EMailMessageError(QStringLiteral("Неверный адрес отправителя: \"%1\" (%2)").arg(AMail.FromAddress, reason));
    const QList<TMailbox> to = ParseAddressList(AMail.ToList, QStringLiteral("Кому"));
    const QList<TMailbox> cc = ParseAddressList(AMail.CC, QStringLiteral("Копия"));
    const QList<TMailbox> bcc = ParseAddressList(AMail.BCC, QStringLiteral("Скрытая копия"));

    TMailMessage message;
    message.EnvelopeFrom = from;
    // The hidden copies go into the envelope recipients only; no header below names them. An
    // address present in two lists is added twice.
    for (const QList<TMailbox> *list : {&to, &cc, &bcc})
        for (const TMailbox &mailbox : *list)
            message.Recipients.append(mailbox.Address);
    // Also reached when the lists hold nothing but separators, since blank entries are skipped.
    if (message.Recipients.isEmpty())
        throw EMailMessageError(QStringLiteral("Не указан ни один получатель"));

    // A mail that silently lacks its invoice is worse than one that does not go out.
    QStringList missing;
    QList<QByteArray> attachments;
    for (const QString &path : AMail.Attachments) {
        QFile file(path);
        // The isFile test rules out directories. The loop goes on after a failure so that one
        // error names all the paths that could not be read.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            missing.append(path);
            continue;
        }
        attachments.append(AttachmentPart(path, file.readAll()));
    }
    if (!missing.isEmpty())
        throw EMailMessageError(QStringLiteral("Не найдены файлы вложений: ") + missing.join(QStringLiteral(", ")));

    QByteArray body;
    if (!AMail.HtmlBody.isEmpty()) {
        const QString plain = AMail.PlainBody.isEmpty() ? kHtmlOnlyFallbackText : AMail.PlainBody;
        // The plain text comes first because readers show the last alternative they support, here
        // the HTML.
        body = Multipart("alternative", {TextPart("plain", plain), TextPart("html", AMail.HtmlBody)});
    } else {
        // A multipart already ends with a line end; the lone text part needs one added.
        body = TextPart("plain", AMail.PlainBody) + kCrLf;
    }
    // The body built so far, with its own content headers, becomes the first part and the
    // attachments follow in their given order.
    if (!attachments.isEmpty())
        body = Multipart("mixed", QList<QByteArray>{body} + attachments);

    message.MessageID = MakeMessageID(from);
    QByteArray headers = EncodeMailboxListHeader("From", {{AMail.FromName, from}}) + kCrLf;
    if (!to.isEmpty())
        headers += EncodeMailboxListHeader("To", to) + kCrLf;
    if (!cc.isEmpty())
        headers += EncodeMailboxListHeader("Cc", cc) + kCrLf;
    headers += EncodeUnstructuredHeader("Subject", AMail.Subject, QStringLiteral("Тема")) + kCrLf;
    headers += "Date: " + FormatMailDate(Threading::DefaultClock().Now()) + kCrLf;
    headers += "Message-ID: " + message.MessageID.toLatin1() + kCrLf;
    headers += "MIME-Version: 1.0" + kCrLf;
    headers += "X-Mailer: Velmora 2.0" + kCrLf;
    // No blank line is put between the two: the body starts with its Content-Type header, which
    // continues the message headers, and brings the blank line that ends them.
    message.Content = headers + body;
    return message;
}
