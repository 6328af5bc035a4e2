/*
 * Turns account codes, logins and secrets into the exact texts the server compares, and checks
 * their forms. NormalizeDbCode is the base: IsValidDbCode accepts a numeric code only if
 * normalising leaves it unchanged, DbCodeOfLogin rests on that check, and GeneratePassword
 * normalises before hashing. The functions keep no state, so apart from RandomHex the same input
 * gives the same result.
 */
#include "Platform/DataServer/DataServer.Accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace DataServer {

namespace {

bool AllDigits(QStringView text)
{
    // Only ASCII digits count; QChar::isDigit would let the digits of other scripts through.
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool IsSecretCharacter(QChar c)
{
    return c.unicode() > 0x20 && c.unicode() < 0x7F;
}

bool IsLowerHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

QByteArray Md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

QString NormalizeDbCode(const QString &dbCode)
{
    if (AllDigits(dbCode)) {
        // Leading zeros carry no meaning; a run of digits too long for an id stays as typed.
        bool ok = false;
        const qulonglong value = dbCode.toULongLong(&ok);
        // The number is padded again to four digits: "7" and "00007" both give "0007", while
        // "0012345" gives "12345".
        if (ok)
            return QStringLiteral("%1").arg(value, kMinAccountDigits, 10, QChar(u'0'));
        return dbCode;
    }
    return dbCode.trimmed().toUpper();
}

bool IsValidDbCode(const QString &dbCode)
{
    if (dbCode == kSystemDbCode)
        return true;
    // "00012" is refused because it normalises to "0012".
    return AllDigits(dbCode) && dbCode.size() <= kMaxAccountDigits && NormalizeDbCode(dbCode) == dbCode;
}

std::optional<QString> DbCodeOfLogin(const QString &login)
{
    if (!login.startsWith(u"db"))
        return std::nullopt;
    // The code is not normalised here, so "db1" opens nothing.
    QString code = login.mid(2);
    if (!IsValidDbCode(code))
        return std::nullopt;
    return code;
}

QString GeneratePassword(const QString &dbCode, const QString &credentialsSecret)
{
    const QString code = NormalizeDbCode(dbCode);
    QString reversed = code;
    std::reverse(reversed.begin(), reversed.end());
    // For "7" the hashed text is "0007:secret:7000", the same as for "0007".
    const QString text = code + u':' + credentialsSecret + u':' + reversed;
    QString password = QString::fromLatin1(Md5Hex(text.toUtf8()).left(10));
    // Index 1 is the second character: "abcdef0123" becomes "aBcDeF0123".
    for (qsizetype i = 1; i < password.size(); i += 2)
        password[i] = password[i].toUpper();
    return password;
}

QString AuthCodeKey(const QString &authCode) { return QString(authCode).remove(u'-').trimmed(); }

QString SaltedMd5(const QString &text, const QString &salt)
{
    return QString::fromLatin1(Md5Hex((text + salt).toUtf8()));
}

bool IsValidCredentialsSecret(const QString &secret)
{
    return secret.size() == kCredentialsSecretLength && std::all_of(secret.begin(), secret.end(), IsSecretCharacter);
}

bool IsValidLoginSalt(const QString &salt)
{
    return salt.size() == kLoginSaltLength && std::all_of(salt.begin(), salt.end(), IsLowerHex);
}

bool ConstantTimeEquals(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // The length may leak; the content may not.
    unsigned difference = x.size() == y.size() ? 0u : 1u;
    const qsizetype n = std::min(x.size(), y.size());
    // No early exit: differing bits are gathered over the whole common length.
    for (qsizetype i = 0; i < n; ++i)
        difference |= static_cast<unsigned>(static_cast<unsigned char>(x[i]) ^ static_cast<unsigned char>(y[i]));
    return difference == 0;
}

QString RandomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    // fillRange counts 32-bit words, not bytes: 16 bytes are 4 words and give 32 digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), bytes / 4);
    return QString::fromLatin1(random.toHex());
}

} // namespace DataServer
