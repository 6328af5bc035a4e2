// A firm added to a data folder (dataserver add-firm): what is refused, and the firm as its users
// meet it, added through the running server and by the tool itself.

#include "TestServer.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.Firms.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

TEST(NewFirm, WhatCannotBeAFirmIsRefusedWithTheReason)
{
    // The cases below each replace one field of this firm, so a refusal there can only come from
    // that field. An empty refusal means the firm is accepted.
    const DataServer::TNewFirm good{QStringLiteral("3333-4444"), QStringLiteral("Второй цех"),
                                    QStringLiteral("secret42")};
    EXPECT_EQ(DataServer::NewFirmRefusal(good), QString());
    struct TCase {
        const char *Name;
        DataServer::TNewFirm Firm;
        // A fragment of the expected reason, looked for inside the whole text.
        const char *Refusal;
    };
    // Some values are wrong in just one respect. "33334444-" has its eight digits, so only the
    // trailing dash can refuse it. The name of two blanks and the password " abc  ", six
    // characters as written, show that surrounding blanks do not count towards the length.
    const TCase cases[] = {
        {"ShortCode", {QStringLiteral("123-456"), good.Name, good.AdministratorPassword}, "8 to 32 letters or digits"},
        {"CodeWithBlank",
         {QStringLiteral("3333 4444"), good.Name, good.AdministratorPassword},
         "8 to 32 letters or digits"},
        {"CodeEndingInADash",
         {QStringLiteral("33334444-"), good.Name, good.AdministratorPassword},
         "dashes between them"},
        {"NoName", {good.AuthCode, QStringLiteral("  "), good.AdministratorPassword}, "name must be 1 to 200"},
        {"ShortPassword", {good.AuthCode, good.Name, QStringLiteral(" abc  ")}, "at least 6 characters"},
    };
    // An accepted firm fails here too, since an empty text contains none of the fragments.
    for (const TCase &c : cases)
        EXPECT_TRUE(DataServer::NewFirmRefusal(c.Firm).contains(QLatin1String(c.Refusal))) << c.Name;
    // Twelve digits in groups of four.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d{4}-\\d{4}$")).match(DataServer::RandomAuthCode()).hasMatch());
}

// The code's lookup and the user check as the client sends them; the account id found, and the
// user check's result.
struct TFirmLogin {
    // The account id and the result with a blank between, such as "2 OK", or "no account" unless
    // the reply has exactly one row.
    QString Lookup;
    QString Administrator;
    QString Manager;
};

// Takes two logins: one to COMM, where the code is looked up, and one to the firm's own database,
// where its users are checked. A reply without the expected row becomes a text that differs from
// "OK", so the caller's comparison reports it.
TFirmLogin LogInto(quint16 APort, const QString &ACode, const QString &ADbCode, const QString &APassword)
{
    const THttpClient client(APort);
    TFirmLogin login;
    const QByteArray system = LoginToken(client, QStringLiteral("COMM"));
    // The code is not sent as typed: it is turned into its key by AuthCodeKey, then hashed like a
    // password.
    const Json::Value found =
        client
            .PostJson("/api/query",
                      QueryBody(QStringLiteral("COMM"), QStringLiteral("SELECT * FROM PRC_GET_FIRM_INFO_2('%1')")
                                                            .arg(PasswordHash(DataServer::AuthCodeKey(ACode)))),
                      system)
            .Json();
    const Json::Value *rows = found.Find("data");
    login.Lookup = rows && rows->Count() == 1 ? QStringLiteral("%1 %2")
                                                    .arg(rows->At(0).Find("ACCOUNT_ID")->AsInt64())
                                                    .arg(rows->At(0).Find("RESULT")->AsString())
                                              : QStringLiteral("no account");
    const QByteArray firm = LoginToken(client, ADbCode);
    // The password parameter hides the function's own, so that each call can check another one.
    // The hash goes in quotes, the user id as a bare number.
    const auto check = [&](qint64 AUser, const QString &APassword) {
        const Json::Value reply =
            client
                .PostJson("/api/query",
                          QueryBody(ADbCode, QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2('%1', %2)")
                                                 .arg(PasswordHash(APassword))
                                                 .arg(AUser)),
                          firm)
                .Json();
        const Json::Value *data = reply.Find("data");
        return data && data->Count() == 1 ? data->At(0).Find("RESULT")->AsString() : QStringLiteral("no data");
    };
    login.Administrator = check(1, APassword);
    // User 2 is tried with a fixed password, whatever password the firm was added with.
    login.Manager = check(2, QStringLiteral("1234"));
    return login;
}

// Added while the server runs, the firm is served at once; its administrator alone gets in, and
// not with the demo's passwords. A code another firm has is refused and adds nothing. Added with
// no server on the folder, the next start serves it.
TEST(AddFirm, ThroughTheRunningServerAndByTheToolTheFirmIsServed)
{
    // Declared first and so destroyed last: the folder is removed only after the servers declared
    // below are gone.
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    QString error;
    ASSERT_TRUE(FillFromTemplate(data, error)) << error.toStdString();
    // The servers and AddFirm get the same options, so they all work on the same data folder.
    const DataServer::TServerOptions options = TestOptions(data);
    const DataServer::TNewFirm second{QStringLiteral("3333-4444"), QStringLiteral("Второй цех"),
                                      QStringLiteral("second42")};
    const DataServer::TNewFirm third{QStringLiteral("ABCD-5555-6666"), QStringLiteral("Третий цех"),
                                     QStringLiteral("third-42")};
    {
        // The block ends this server's life before the third firm is added, which has to happen
        // with no server on the folder.
        TServerThread server;
        ASSERT_TRUE(server.Start(options, error)) << error.toStdString();
        // AddFirm returns the code of the new firm's database, or an empty string with the reason
        // in error.
        EXPECT_EQ(DataServer::AddFirm(options, second, error), QStringLiteral("0002")) << error.toStdString();
        const TFirmLogin login =
            LogInto(server.Port(), second.AuthCode, QStringLiteral("0002"), second.AdministratorPassword);
        EXPECT_EQ(login.Lookup, QStringLiteral("2 OK"));
        EXPECT_EQ(login.Administrator, QStringLiteral("OK"));
        // "no data" passes as well: it matters only that the check does not answer "OK".
        EXPECT_NE(login.Manager, QStringLiteral("OK")) << "the demo's manager in a new firm";

        // Name and password are new, so the code is all that clashes.
        EXPECT_EQ(DataServer::AddFirm(options, {second.AuthCode, QStringLiteral("Двойник"), QStringLiteral("double42")},
                                      error),
                  QString());
        EXPECT_EQ(error, QStringLiteral("another firm of this server has the authorization code 3333-4444"));
        // 0003 is the next free number, so a refused firm's database would show up here. The third
        // firm getting 0003 below also shows that the refusal used up no number.
        EXPECT_FALSE(QFile::exists(QDir(data).filePath(QStringLiteral("0003.fdb"))));
        server.Stop();
    }
    EXPECT_EQ(DataServer::AddFirm(options, third, error), QStringLiteral("0003")) << error.toStdString();
    TServerThread again;
    ASSERT_TRUE(again.Start(options, error)) << error.toStdString();
    EXPECT_EQ(LogInto(again.Port(), third.AuthCode, QStringLiteral("0003"), third.AdministratorPassword).Administrator,
              QStringLiteral("OK"));
    // The firm added while the first server ran must also outlast the restart, with the same
    // account id.
    EXPECT_EQ(LogInto(again.Port(), second.AuthCode, QStringLiteral("0002"), second.AdministratorPassword).Lookup,
              QStringLiteral("2 OK"));
    again.Stop();
}

} // namespace
} // namespace DataServerTests
