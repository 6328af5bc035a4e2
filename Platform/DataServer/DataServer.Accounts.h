#pragma once

#include <QString>

#include <optional>

// The database accounts of the data server: which database codes exist as names, the login that
// opens each one, and the password derived for it from the credentials secret.
namespace DataServer {

// The system database; every other database belongs to one firm and is named by its account id.
inline constexpr QStringView kSystemDbCode = u"COMM";
// Account ids are written with at least this many digits ("0001"); longer ids keep their digits.
inline constexpr int kMinAccountDigits = 4;
// Longer codes are refused: the code becomes a file name, and nine digits cover every 32-bit id.
inline constexpr int kMaxAccountDigits = 9;
// The secret mixed into the derived database passwords has exactly this many characters.
inline constexpr int kCredentialsSecretLength = 23;
// The login salt is this many lower-case hex digits.
inline constexpr int kLoginSaltLength = 32;

// Exactly kCredentialsSecretLength printable ASCII characters without blanks.
bool IsValidCredentialsSecret(const QString &secret);
// Exactly kLoginSaltLength lower-case hexadecimal digits.
bool IsValidLoginSalt(const QString &salt);

// "0007" for "7", "12345" for "12345", "COMM" for " comm ": digits become an integer written with at
// least four digits, anything else is trimmed and upper-cased. Empty stays empty.
QString NormalizeDbCode(const QString &dbCode);

// True for "COMM" and for account codes in their normalised form ("0001", "12345"), the only forms
// that name a database; "1", "00012", "comm" and anything with other characters are refused.
bool IsValidDbCode(const QString &dbCode);

// The database a login opens: "dbCOMM" opens "COMM", "db0001" opens "0001". None for any other text.
std::optional<QString> DbCodeOfLogin(const QString &login);

// Ten characters: the first ten hex digits of MD5("code:secret:edoc"), the letters at even
// positions (counting from 1) in upper case.
QString GeneratePassword(const QString &dbCode, const QString &credentialsSecret);

// What an authorization code's hash is made of: the code as typed without its dashes, trimmed
// ("1111-2222" gives "11112222").
QString AuthCodeKey(const QString &authCode);

// Lower-case hex MD5 of the UTF-8 bytes of text followed by the salt, as the login stores
// authorization codes and user passwords.
QString SaltedMd5(const QString &text, const QString &salt);

// Compares in time independent of where the texts differ, so a guess learns nothing from timing.
bool ConstantTimeEquals(const QString &a, const QString &b);

// bytes (a multiple of 4) from the system's random generator as lower-case hexadecimal digits:
// tokens and keys nobody can guess.
QString RandomHex(int bytes);

} // namespace DataServer
