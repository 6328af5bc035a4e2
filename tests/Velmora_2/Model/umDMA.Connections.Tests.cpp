// The data module's connections against the real data server: the system and firm logins with
// the derived passwords, the account lookup, the heartbeat and the module's creation and end.

#include "ModelServerSupport.h"

#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <QTcpServer>

#include <atomic>

using ModelTest::kDemoAuthCode;
using ModelTest::kDemoFirm;
using ThreadingTest::PumpMainUntil;

namespace {

// The module is made by each test through Make() and not in SetUp, so a test can change the
// environment variables first and have the module created with them.
class DMAConnections : public ModelTest::TModelServerSuite {
protected:
    void TearDown() override
    {
        // The module goes before the base class ends its part, since it may still hold connections
        // to the test server.
        FDMA.reset();
        TModelServerSuite::TearDown();
    }
    TDMA &Make()
    {
        FDMA = std::make_unique<TDMA>();
        return *FDMA;
    }
    // The lookup's answer, once it came.
    std::pair<bool, QString> Lookup(const QString &ACode)
    {
        // The optional tells "not answered yet" from an answer of false.
        std::optional<std::pair<bool, QString>> answer;
        FDMA->GetFirmInfoFromDB(ACode, [&](bool ASuccess, const QString &AMessage) { answer = {ASuccess, AMessage}; });
        EXPECT_TRUE(PumpMainUntil([&] { return answer.has_value(); }));
        // After a time-out the text "no answer" matches none of the expected messages, so the
        // caller's comparison fails too.
        return answer.value_or(std::pair<bool, QString>{false, QStringLiteral("no answer")});
    }

    std::unique_ptr<TDMA> FDMA;
};

TEST_F(DMAConnections, GeneratePassword_NormalisesTheCodeAndGivesTenCharacters)
{
    TDMA &dma = Make();
    // A short number is padded with zeros to four digits; blanks are trimmed and letters raised to
    // upper case, as the next check shows.
    EXPECT_EQ(dma.GeneratePassword(QStringLiteral("7")), dma.GeneratePassword(QStringLiteral("0007")));
    EXPECT_EQ(dma.GeneratePassword(QStringLiteral(" comm ")), dma.GeneratePassword(QStringLiteral("COMM")));
    // The module and the test server must derive the same password from a code, or none of the
    // logins below could succeed.
    EXPECT_EQ(dma.GeneratePassword(QStringLiteral("0001")), FServer->Password(kDemoFirm));
    EXPECT_EQ(dma.GeneratePassword(QStringLiteral("COMM")), FServer->Password(QStringLiteral("COMM")));
    for (const QString &code : {QStringLiteral("12345"), QStringLiteral(""), QStringLiteral("COMM")}) {
        const QString password = dma.GeneratePassword(code);
        ASSERT_EQ(password.size(), 10) << code.toStdString();
        // Visits indexes 0, 2, 4, 6 and 8, the odd positions when counted from one. Digits pass as
        // well, since isUpper() is false for them.
        for (qsizetype i = 0; i < password.size(); i += 2)
            EXPECT_FALSE(password[i].isUpper()) << "odd positions stay lower case: " << password.toStdString();
    }
}

// Creating the module opens no connection: both clients stay null until a login is asked for.
TEST_F(DMAConnections, Creation_FillsTheVersionAndTheStartupPhase)
{
    TDMA &dma = Make();
    EXPECT_TRUE(dma.DeploymentError().isEmpty()) << dma.DeploymentError().toStdString();
    EXPECT_TRUE(dma.FStartupPhase());
    EXPECT_FALSE(dma.FServerLoadingInProgress());
    EXPECT_EQ(dma.DBMinor(), 0);
    // Two dots mean a version of three parts, in the form 1.2.3.
    EXPECT_EQ(gPrimary.AppVersion.count(u'.'), 2);
    EXPECT_EQ(dma.FSysRestClient(), nullptr);
    EXPECT_EQ(dma.FRestClient(), nullptr);
    // Reset here and not left to TearDown, because the flag is set by the destructor and read on
    // the next line. The later reset finds a null pointer and does nothing.
    FDMA.reset();
    EXPECT_TRUE(gPrimary.AppClosing) << "a module destroyed before any login frees only what exists";
}

TEST_F(DMAConnections, SystemLogin_SucceedsAndASecondOneReplacesTheFirst)
{
    TDMA &dma = Make();
    dma.ConnectToSystemDB(FServer->Url());
    // Valid only until the next ConnectToSystemDB, which replaces the client; the test asks the
    // module for the new one.
    TSQLRestClient *first = dma.FSysRestClient();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsAuthenticated());
    dma.ConnectToSystemDB(FServer->Url());
    ASSERT_NE(dma.FSysRestClient(), nullptr);
    EXPECT_TRUE(dma.FSysRestClient()->IsAuthenticated());
    dma.DisconnectFromSystemDB();
    EXPECT_EQ(dma.FSysRestClient(), nullptr);
    // A second disconnect finds no client and must pass quietly.
    dma.DisconnectFromSystemDB();
}

TEST_F(DMAConnections, SystemLogin_FailureRaisesAndKeepsNoConnection)
{
    // Set before Make(), so the password is derived from a secret the server doesn't share and the
    // login is refused.
    qputenv(DeploymentSettings::kSecretVariable.toLatin1(), QByteArray("WrongSecretOf23Letters!"));
    TDMA &dma = Make();
    try {
        dma.ConnectToSystemDB(FServer->Url());
        FAIL() << "the login with the wrong secret went through";
    } catch (const Rtl::Exception &E) {
        // Only the beginning is compared, because the reason follows it. The message must not
        // carry the secret itself.
        EXPECT_TRUE(E.Message().startsWith(QStringLiteral("Ошибка авторизации в системной БД [COMM]: ")))
            << E.Message().toStdString();
        EXPECT_FALSE(E.Message().contains(QStringLiteral("WrongSecretOf23Letters!")));
    }
    EXPECT_EQ(dma.FSysRestClient(), nullptr);
}

// Missing settings don't stop the module from being created. The error is kept in
// DeploymentError() and raised only when a connection is tried.
TEST_F(DMAConnections, SystemLogin_WithoutDeploymentSettingsRaisesTheirError)
{
    qunsetenv(DeploymentSettings::kSaltVariable.toLatin1());
    TDMA &dma = Make();
    EXPECT_FALSE(dma.DeploymentError().isEmpty());
    EXPECT_THROW(dma.ConnectToSystemDB(FServer->Url()), Rtl::Exception);
    EXPECT_EQ(dma.FSysRestClient(), nullptr);
}

TEST_F(DMAConnections, SystemLogin_AServerThatNeverAnswersEndsInTheTimeOut)
{
    // Connections wait in the listen backlog: nobody ever answers them.
    QTcpServer silent;
    // Port 0 lets the system choose a free port, which serverPort() then reports.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    TDMA &dma = Make();
    // The limit shortened: the exchange's own read time-out is far longer than either.
    const int limit = TDMA::BlockingCallTimeoutMs.exchange(300);
    EXPECT_THROW(dma.ConnectToSystemDB(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), Rtl::Exception);
    // The limit is static, so it would stay at 300 ms for the following tests. EXPECT_THROW
    // doesn't leave the test when it fails, so this line is reached either way.
    TDMA::BlockingCallTimeoutMs = limit;
    EXPECT_EQ(dma.FSysRestClient(), nullptr);
}

TEST_F(DMAConnections, AccountLookup_TableOfCodes)
{
    TDMA &dma = Make();
    // Without a system login the lookup still answers through its callback, with an error text.
    EXPECT_EQ(Lookup(kDemoAuthCode), std::make_pair(false, QStringLiteral("Нет подключения к системной БД")));
    dma.ConnectToSystemDB(FServer->Url());

    struct TCase {
        const char *Name;
        QString Code;
        bool Success;
        QString Message;
        int AccountID;
        QString Result;
    };
    // The code is matched without its dashes and outer blanks, so both spellings of the demo code
    // find account 1. The one with a quote is looked up as plain text and ends as not found, not
    // as an SQL error.
    const TCase cases[] = {
        {"with dashes", kDemoAuthCode, true, QString(), 1, QStringLiteral("OK")},
        {"without dashes, blanks around", QStringLiteral(" 11112222 "), true, QString(), 1, QStringLiteral("OK")},
        {"unknown", QStringLiteral("9999-0000"), false, QStringLiteral("Аккаунт не найден. Проверьте авторизационный код."), 0,
         QStringLiteral("ERR_NO_DATA")},
        {"with a quote", QStringLiteral("1111'--"), false, QStringLiteral("Аккаунт не найден. Проверьте авторизационный код."), 0,
         QStringLiteral("ERR_NO_DATA")},
    };
    for (const TCase &c : cases) {
        // Cleared for each case, or the account found by one case could be taken for the result of
        // the next. The login isn't affected, as the module holds it.
        gPrimary = TgPrimary();
        EXPECT_EQ(Lookup(c.Code), std::make_pair(c.Success, c.Message)) << c.Name;
        EXPECT_EQ(gPrimary.ConnAuthCode, c.Code) << c.Name << ": stored as typed";
        EXPECT_EQ(gPrimary.AccountID, c.AccountID) << c.Name;
        EXPECT_EQ(gPrimary.AccountResult, c.Result) << c.Name;
        // True for unknown codes as well, because the server did answer; only isValidAuthCode
        // tells whether the code was found.
        EXPECT_TRUE(gPrimary.isConnEstablished) << c.Name;
        EXPECT_EQ(gPrimary.isValidAuthCode, c.Success) << c.Name;
        if (c.Success) {
            EXPECT_EQ(gPrimary.AccountFirmName, QStringLiteral("Демо-типография"));
        }
    }
}

TEST_F(DMAConnections, FirmLogin_TheHeartbeatShowsTheUserOnline)
{
    TDMA &dma = Make();
    // Only prepares the client under a provisional user name; the login itself is the separate
    // LoginToFirmDB call.
    dma.CreateSQLRestClient(FServer->Url(), QStringLiteral("Connecting..."), kDemoFirm);
    TSQLRestClient *firm = dma.FRestClient();
    ASSERT_NE(firm, nullptr);
    EXPECT_EQ(firm->HeartbeatInterval(), TDMA::kHeartbeatIntervalMs);
    EXPECT_EQ(firm->AppVersion(), QStringLiteral("Версия: %1 Сборка: %2").arg(gPrimary.AppVersion).arg(gPrimary.AppBuild));
    EXPECT_FALSE(firm->IsHeartbeatActive()) << "the login form starts it";

    const TAuthResult login = dma.LoginToFirmDB(kDemoFirm);
    ASSERT_TRUE(login.Success) << login.ErrorMessage.toStdString();
    // Before a user has logged in the heartbeat goes on, but the session is online as nobody.
    std::atomic<int> ticks{0};
    firm->SetOnHeartbeatTick([&](QObject *) { ++ticks; });
    firm->StartHeartbeat();
    // Waits for at least one tick, otherwise the user could be missing from the online list simply
    // because no heartbeat had gone out.
    ASSERT_TRUE(PumpMainUntil([&] { return ticks > 0; }));
    EXPECT_FALSE(firm->IsUserOnline(QStringLiteral("Connecting...")));
    // Once the user's password is checked the user is online under the own name.
    firm->StopHeartbeat();
    // The password goes out as a salted hash, and both values travel as parameters instead of
    // being put into the SQL text.
    const Json::Value check = firm->ExecuteSQL(QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)"),
                                               {Rtl::TVariant(dma.SaltedHash(QStringLiteral("admin"))), Rtl::TVariant(1)});
    ASSERT_TRUE(check.Find("success") && check.Find("success")->AsBool()) << Json::Write(check).toStdString();
    const QString self = QStringLiteral("Администратор (Администратор)");
    // Changed while the heartbeat is stopped, so the restarted one runs under the new name from
    // its first tick.
    firm->SetUserName(self);
    firm->StartHeartbeat();
    ASSERT_TRUE(PumpMainUntil([&] { return firm->IsUserOnline(self); }));

    // A wrong code is refused by the server, not here.
    dma.CreateSQLRestClient(FServer->Url(), QStringLiteral("Connecting..."), QStringLiteral("0002"));
    // A refused firm login comes back as a result with Success false, whereas ConnectToSystemDB
    // raises. The client created for it remains until FreeRestClient().
    EXPECT_FALSE(dma.LoginToFirmDB(QStringLiteral("0002")).Success);
    dma.FreeRestClient();
    EXPECT_EQ(dma.FRestClient(), nullptr);
}

} // namespace
