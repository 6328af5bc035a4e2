/*
 * Pins the rules that tie a database code to its login and password: how the password is derived
 * from code and secret, which codes may name a database, and how a login gives back its code. Two
 * small helpers, a salted hash and a text comparison, are checked as well. The functions are
 * called directly on plain values, with no server or database, and the rules with many variants
 * run from tables of named cases.
 */
#include "Platform/DataServer/DataServer.Accounts.h"

#include <gtest/gtest.h>

namespace DataServer {
namespace {

// The six expected passwords in the table below hold for this secret alone; changing it means
// computing them all again.
const QString kSecret = QStringLiteral("Test-secret_0123456789!");

struct TPasswordCase {
    const char *Name;
    QString Code;
    QString Password;
};

class GeneratePasswordTest : public ::testing::TestWithParam<TPasswordCase> {};

// Expected values are MD5("code:secret:edoc") computed independently of this code.
TEST_P(GeneratePasswordTest, DerivesTenCharactersFromNormalisedCode)
{
    const TPasswordCase &c = GetParam();
    const QString password = GeneratePassword(c.Code, kSecret);
    EXPECT_EQ(password, c.Password);
    EXPECT_EQ(password.size(), 10);
}

// Codes that normalise alike share a password: "7" is padded to "0007", and " comm " becomes
// "COMM".
INSTANTIATE_TEST_SUITE_P(Cases, GeneratePasswordTest,
                         ::testing::Values(TPasswordCase{"ShortIdGetsFourDigits", "7", "77a92CcA24"},
                                           TPasswordCase{"FourDigitsStay", "0007", "77a92CcA24"},
                                           TPasswordCase{"LongIdKeepsItsDigits", "12345", "16f69F184C"},
                                           TPasswordCase{"TextIsTrimmedAndUpperCased", " comm ", "a68D0Bf178"},
                                           TPasswordCase{"SystemCode", "COMM", "a68D0Bf178"},
                                           TPasswordCase{"EmptyCodeIsNotDigits", "", "4Bf176b7f7"}),
                         [](const auto &info) { return info.param.Name; });

// Positions count from one, so the loop visits indexes 0, 2, 4 and so on. In "77a92CcA24" the
// letters at indexes 2 and 6 are lower case, those at 5 and 7 upper case. Digits pass, as toLower
// leaves them alone.
TEST(GeneratePassword, OddPositionsStayLowerCase)
{
    const QString password = GeneratePassword(QStringLiteral("0001"), kSecret);
    for (qsizetype i = 0; i < password.size(); i += 2)
        EXPECT_EQ(password[i], password[i].toLower()) << i;
}

TEST(GeneratePassword, AnotherSecretGivesAnotherPassword)
{
    EXPECT_NE(GeneratePassword(QStringLiteral("0001"), kSecret),
              GeneratePassword(QStringLiteral("0001"), QStringLiteral("Other-secret_012345678!")));
}

struct TCodeCase {
    const char *Name;
    QString Code;
    bool Valid;
};

class DbCodeTest : public ::testing::TestWithParam<TCodeCase> {};

TEST_P(DbCodeTest, OnlyCanonicalCodesNameDatabases)
{
    EXPECT_EQ(IsValidDbCode(GetParam().Code), GetParam().Valid);
}

// Besides COMM, a code is four to nine digits, with leading zeros only as padding up to four:
// "0001" is accepted, "00012" is not.
INSTANTIATE_TEST_SUITE_P(Cases, DbCodeTest,
                         ::testing::Values(TCodeCase{"System", "COMM", true},
                                           TCodeCase{"FourDigits", "0001", true},
                                           TCodeCase{"FiveDigits", "12345", true},
                                           TCodeCase{"NineDigits", "123456789", true},
                                           TCodeCase{"TenDigits", "1234567890", false},
                                           TCodeCase{"TooShort", "1", false},
                                           TCodeCase{"NeedlessZero", "00012", false},
                                           TCodeCase{"LowerCaseSystem", "comm", false},
                                           TCodeCase{"PathCharacters", "../x", false},
                                           TCodeCase{"Empty", "", false}),
                         [](const auto &info) { return info.param.Name; });

TEST(DbCodeOfLogin, LoginNamesItsDatabase)
{
    EXPECT_EQ(DbCodeOfLogin(QStringLiteral("dbCOMM")), QStringLiteral("COMM"));
    EXPECT_EQ(DbCodeOfLogin(QStringLiteral("db0001")), QStringLiteral("0001"));
}

TEST(DbCodeOfLogin, OtherLoginsNameNothing)
{
    // The prefix is case-sensitive and the rest must be a valid code as it stands. "db1" is not
    // padded and "db0001 " is not trimmed, although GeneratePassword does both to a code.
    for (const char *login : {"DB0001", "db1", "dbcomm", "0001", "db", "db0001 "})
        EXPECT_FALSE(DbCodeOfLogin(QString::fromLatin1(login))) << login;
}

TEST(SaltedMd5, HashesTextFollowedBySalt)
{
    EXPECT_EQ(SaltedMd5(QStringLiteral("11112222"), QStringLiteral("00112233445566778899aabbccddeeff")),
              QStringLiteral("5e1d6841f55e759360a2878bd1996071"));
}

TEST(ConstantTimeEquals, ComparesWholeTexts)
{
    EXPECT_TRUE(ConstantTimeEquals(QStringLiteral("abc"), QStringLiteral("abc")));
    EXPECT_FALSE(ConstantTimeEquals(QStringLiteral("abc"), QStringLiteral("abd")));
    // A common prefix is not enough: comparing just the first three characters would call these
    // equal.
    EXPECT_FALSE(ConstantTimeEquals(QStringLiteral("abc"), QStringLiteral("abcd")));
    EXPECT_FALSE(ConstantTimeEquals(QString(), QStringLiteral("a")));
}

} // namespace
} // namespace DataServer
