/*
 * Turns a raw message into a tree of entities and answers questions about their headers. ParseMime
 * cuts the text at the first empty line, unfolds the headers, and then either calls itself for
 * each multipart section or undoes the transfer encoding of a single body. The lookups build on
 * Raw, which relies on the lower-cased names that ParseMime stores. Quoted-printable decoding
 * serves both bodies and encoded header words.
 */
#include "support/Mail/MailTestMime.h"

#include <QRegularExpression>

namespace MailTest {

// The first of several headers with the same name wins. A missing header and an empty one look the
// same here; Has tells them apart.
QByteArray TMimeEntity::Raw(const QByteArray &AName) const
{
    for (const auto &[name, value] : RawHeaders)
        if (name == AName.toLower())
            return value;
    return QByteArray();
}

bool TMimeEntity::Has(const QByteArray &AName) const
{
    for (const auto &header : RawHeaders)
        if (header.first == AName.toLower())
            return true;
    return false;
}

QString TMimeEntity::Text(const QByteArray &AName) const { return DecodeEncodedWords(Raw(AName)); }

QByteArray TMimeEntity::ContentType() const
{
    const QByteArray type = Raw("content-type");
    // A message without the header counts as plain text. "Multipart/Mixed; boundary=x" gives
    // "multipart/mixed".
    return (type.isEmpty() ? QByteArray("text/plain") : type.split(';').first().trimmed()).toLower();
}

QByteArray TMimeEntity::Parameter(const QByteArray &AHeader, const QByteArray &AName) const
{
    for (const QByteArray &parameter : Raw(AHeader).split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        // The name is compared without regard to case, but the value is cut from the unchanged
        // text because boundaries are case-sensitive. For boundary="b1" the cut is at 9, and the
        // quotes are then removed.
        if (trimmed.toLower().startsWith(AName.toLower() + '=')) {
            QByteArray value = trimmed.mid(AName.size() + 1);
            if (value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
            return value;
        }
    }
    return QByteArray();
}

QString DecodeEncodedWords(const QByteArray &AValue)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?]+)\\?([BbQq])\\?([^?]*)\\?="));
    const QString text = QString::fromLatin1(AValue);
    // Bytes are collected over all words and decoded once as UTF-8 at the end, so a character
    // split between words survives: "=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=" gives C3 A9, which is "é".
    // The charset named in a word is not consulted.
    QByteArray bytes;
    qsizetype at = 0;
    QRegularExpressionMatchIterator it = word.globalMatch(text);
    bool previousWasWord = false;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString between = text.mid(at, m.capturedStart() - at);
        // Blanks between two encoded words are not part of the text.
        if (!(previousWasWord && between.trimmed().isEmpty()))
            bytes += between.toUtf8();
        const QByteArray payload = m.captured(3).toLatin1();
        // In the Q form an underscore stands for a space. It is replaced before decoding, so that
        // a real underscore written as =5F is kept.
        bytes += m.captured(2).toUpper() == u'B' ? QByteArray::fromBase64(payload)
                                                 : DecodeQuotedPrintable(QByteArray(payload).replace('_', ' '));
        at = m.capturedEnd();
        previousWasWord = true;
    }
    bytes += text.mid(at).toUtf8();
    return QString::fromUtf8(bytes);
}

QByteArray DecodeQuotedPrintable(const QByteArray &AText)
{
    QByteArray out;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (AText[i] != '=') {
            out += AText[i];
            continue;
        }
        // An equals sign at the end of a line is a soft break and yields nothing; otherwise two
        // hex digits follow, as in "=3D" for "=". Either way i moves 2 here and 1 in the loop.
        if (AText.mid(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        out += QByteArray::fromHex(AText.mid(i + 1, 2));
        i += 2;
    }
    return out;
}

QList<QByteArray> HeaderLines(const QByteArray &AMessage)
{
    const qsizetype end = AMessage.indexOf("\r\n\r\n");
    // Splitting at '\n' leaves the '\r' on the lines, except the last, whose line end belongs to
    // the separator.
    return AMessage.left(end).split('\n');
}

TMimeEntity ParseMime(const QByteArray &AMessage)
{
    TMimeEntity entity;
    const qsizetype split = AMessage.indexOf("\r\n\r\n");
    // Without an empty line the whole text is taken as headers and the body is empty.
    const QByteArray head = split < 0 ? AMessage : AMessage.left(split);
    const QByteArray body = split < 0 ? QByteArray() : AMessage.mid(split + 4);
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        // A continuation keeps its leading blank and loses just the line break: "Subject: a"
        // followed by " b" gives "a b". A first line that starts with a blank has no header to
        // join.
        if ((l.startsWith(' ') || l.startsWith('\t')) && !entity.RawHeaders.isEmpty()) {
            entity.RawHeaders.last().second += l;
            continue;
        }
        const qsizetype colon = l.indexOf(':');
        if (colon > 0)
            entity.RawHeaders.append({l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed()});
    }
    // A multipart entity fills Parts and leaves Body empty.
    if (entity.ContentType().startsWith("multipart/")) {
        const QByteArray delimiter = "--" + entity.Parameter("content-type", "boundary");
        const QList<QByteArray> lines = ("\r\n" + body).split('\n');
        QByteArray current;
        bool inPart = false;
        for (const QByteArray &rawLine : lines) {
            const QByteArray line = rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine;
            // A part is stored when the delimiter after it is met. Text before the first delimiter
            // or after the closing one is dropped because inPart is false there.
            if (line == delimiter || line == delimiter + "--") {
                // The line break before a delimiter belongs to the delimiter, so the last two
                // bytes go: "A: b\r\n\r\nhi\r\n" is parsed with the body "hi". The minimum covers
                // a part with no lines.
                if (inPart)
                    entity.Parts.append(ParseMime(current.chopped(std::min<qsizetype>(2, current.size()))));
                current.clear();
                inPart = line == delimiter;
                continue;
            }
            if (inPart)
                current += line + "\r\n";
        }
        return entity;
    }
    // Other encodings, such as 7bit and 8bit, or none at all, leave the body as it came.
    const QByteArray encoding = entity.Raw("content-transfer-encoding").toLower();
    entity.Body = encoding == "base64" ? QByteArray::fromBase64(body)
                  : encoding == "quoted-printable" ? DecodeQuotedPrintable(body)
                                                    : body;
    return entity;
}

} // namespace MailTest
