// A hostile client against the real server, third round: the throttles and budgets hold for every
// spelling of a statement and every peer, and no stranger uses them up for the others.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Stopwatch.h"

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

const QString kFirm = QStringLiteral("0001");
const QString kSystem = QStringLiteral("COMM");

// The throttle's first delay, shortened: the cases check that the delay applies, not its length.
constexpr qint64 kThrottleDelayMs = 250;

// A password check of the manager as the request's whole body, the user id written as given.
QByteArray PasswordCheckBody(const QString &password, QByteArrayView userIdJson)
{
    return "{\"db\":\"0001\",\"sql\":\"SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)\",\"params\":[\""
        + PasswordHash(password).toUtf8() + "\"," + userIdJson.toByteArray() + "]}";
}

// ---- One reading of a statement ----

// Names that read as the throttled procedures only under Unicode case rules run nothing: the right
// password under such a name binds no user, and the demo account's code finds no account.
TEST(OneReading, NamesThatFoldOnlyUnderUnicodeRulesRunNothing)
{
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const TFirmSession anonymous(std::nullopt, server.Port());
    ASSERT_TRUE(anonymous.IsOpen());
    const TResponse check = anonymous.Query(QString::fromUtf8("SELECT * FROM \"PRC_GET_ACC_\u0131NFO_2\"(?, ?)"),
                                            JsonArray({PasswordHash(kManager.Password), kManager.Id}));
    EXPECT_FALSE(check.Success()) << check.Text().toStdString();
    EXPECT_FALSE(anonymous.Query(QStringLiteral("SELECT COUNT(*) FROM HB_CUSTOMERS")).Success()) << "the session was bound";

    const TFirmSession admin(kAdministrator, server.Port());
    const TResponse bound = admin.Query(QString::fromUtf8("SELECT * FROM \"PRC_GET_ACC_\u0131NFO_2\"(?, ?)"),
                                        JsonArray({PasswordHash(QStringLiteral("wrong")), kManager.Id}));
    EXPECT_FALSE(bound.Success());
    EXPECT_TRUE(bound.Error().contains(u"Unicode case rules")) << bound.Error().toStdString();

    const THttpClient client(server.Port());
    const QByteArray token = LoginToken(client, kSystem);
    ASSERT_FALSE(token.isEmpty());
    const TResponse lookup = client.PostJson(
        "/api/query", QueryBody(kSystem, QString::fromUtf8("SELECT * FROM \"PRC_GET_\uFB01RM_INFO_2\"(?)"),
                                JsonArray({PasswordHash(QStringLiteral("11112222"))})),
        token);
    EXPECT_FALSE(lookup.Success()) << lookup.Text().toStdString();
    EXPECT_TRUE(lookup.Error().contains(u"Unicode case rules")) << lookup.Error().toStdString();
}

// The user id of a password check is the value the engine checks: written other than as an
// integer it is refused, so it opens no free failures of its own.
TEST(OneReading, AUserIdWrittenOtherwiseGetsNoFreeFailures)
{
    TOwnServer server([](DataServer::TServerOptions &options) {
        options.LoginLimits.FirstDelayMs = kThrottleDelayMs;
        options.LoginLimits.FreeAddressFailures = 100;
    });
    ASSERT_TRUE(server.Started);
    const THttpClient client(server.Port());
    const QByteArray token = LoginToken(client, kFirm);
    ASSERT_FALSE(token.isEmpty());
    for (int i = 0; i < DataServer::kFreeLoginFailures; ++i)
        ASSERT_TRUE(client.Post("/api/query", PasswordCheckBody(QStringLiteral("wrong"), "2"), token).Success());
    for (const char *spelling : {"2.0", "2e0", "20e-1", "1.6"}) {
        SCOPED_TRACE(spelling);
        const auto stopwatch = Threading::TStopwatch::StartNew();
        const TResponse guess = client.Post("/api/query", PasswordCheckBody(QStringLiteral("wrong"), spelling), token);
        EXPECT_TRUE(!guess.Success() || stopwatch.ElapsedMilliseconds() >= kThrottleDelayMs - 50)
            << "a free guess: " << guess.Text().toStdString();
    }
    // The right password, as the client writes it, still logs the manager in.
    const TResponse right = client.Post("/api/query", PasswordCheckBody(kManager.Password, "2"), token);
    ASSERT_TRUE(right.Success()) << right.Error().toStdString();
    EXPECT_EQ(right.Json().Find("data")->At(0).Find("RESULT")->AsString(), QStringLiteral("OK"));
}

} // namespace
} // namespace DataServerTests
