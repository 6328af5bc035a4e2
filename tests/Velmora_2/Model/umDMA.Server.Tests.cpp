// The login log and the database version against the real data server.

#include "ModelTestSupport.h"

#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.DataServerSuite.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

using ThreadingTest::PumpMainUntil;

namespace {

// Used both as the code of the firm's connection and as DB_CODE in the login log, so LogRows finds
// just the rows written for this firm.
const QString kFirm = QStringLiteral("0001");

// The start value -999 remains when the field does not convert, so a bad value shows up in a
// comparison instead of passing for 0. The column must be present in the row.
qint64 Integer(const Json::Value &ARow, const char *AName)
{
    std::int64_t value = -999;
    ARow.Find(AName)->TryGetInt64(value);
    return value;
}

// Each test starts with a module that has no connections and adds the ones it needs, so a missing
// connection can be tested simply by not setting it.
class DMAServer : public IndyHttpTest::TDataServerSuite {
protected:
    void SetUp() override
    {
        TDataServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        FDMA = std::make_unique<TDMA>();
    }
    void TearDown() override
    {
        // The module goes first and the main queue is emptied after it, so calls it left behind do
        // not run in the next test.
        FDMA.reset();
        while (Threading::ProcessPendingCalls()) {
        }
    }

    static std::unique_ptr<TSQLRestClient> Connect(const QString &ADbCode, const QString &AWorkstation = QString())
    {
        auto client = std::make_unique<TSQLRestClient>(FServer->Url(), QString(), ADbCode);
        if (!AWorkstation.isEmpty())
            client->SetWorkstation(AWorkstation);
        client->SetAppVersion(QStringLiteral("Версия: 2.0.0 Сборка: 1"));
        // The login name is "db" plus the code, such as db0001. A failed login is reported with
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        const TAuthResult login = client->Login(QStringLiteral("db") + ADbCode, FServer->Password(ADbCode));
        EXPECT_TRUE(login.Success) << login.ErrorMessage.toStdString();
        // A firm session writes only once a user's password is checked on it.
        if (ADbCode != u"COMM") {
            EXPECT_EQ(IndyHttpTest::UserCheckResult(client->ExecuteSQL(FServer->UserCheckSql())), u"OK");
        }
        return client;
    }
    // Only the firm connection gets the workstation name, so a name found in the log must have
    // come from there.
    void ConnectBoth(const QString &AWorkstation)
    {
        FDMA->SetSysRestClient(Connect(QStringLiteral("COMM")));
        FDMA->SetRestClient(Connect(kFirm, AWorkstation));
    }

    // The rows of the user's login log, "name|role|workstation|version|reason|closed".
    QStringList LogRows(int AUserID) const
    {
        // Reads over the system connection, which must be set before this is called.
        const Json::Value reply = FDMA->FSysRestClient()->ExecuteSQL(
            QStringLiteral("SELECT USER_NAME, USER_ROLE_ID, WORKSTATION, APP_VERSION, LOGOUT_REASON, "
                           "LOGOUT_TIME FROM USER_LOGIN_LOG WHERE DB_CODE = ? AND USER_ID = ? ORDER BY ID"),
            {Rtl::TVariant(kFirm), Rtl::TVariant(AUserID)});
        QStringList rows;
        const Json::Value *data = reply.Find("data");
        for (qsizetype i = 0; data && i < data->Count(); ++i) {
            const Json::Value &row = data->At(i);
            // A null reason becomes "-". The logout time cannot be known in advance, so it is
            // reduced to open or closed.
            rows << QStringLiteral("%1|%2|%3|%4|%5|%6")
                        .arg(row.Find("USER_NAME")->AsString(), QString::number(Integer(row, "USER_ROLE_ID")),
                             row.Find("WORKSTATION")->AsString(), row.Find("APP_VERSION")->AsString(),
                             row.Find("LOGOUT_REASON")->IsNull() ? QStringLiteral("-") : row.Find("LOGOUT_REASON")->AsString(),
                             row.Find("LOGOUT_TIME")->IsNull() ? QStringLiteral("open") : QStringLiteral("closed"));
        }
        return rows;
    }

    std::unique_ptr<TDMA> FDMA;
};

TEST_F(DMAServer, LoginLog_KeepsANameWithAQuoteAndClosesTheRowOnce)
{
    ConnectBoth(QStringLiteral("WS-'7'"));
    // The quote would end a string literal if the name were pasted into the statement. It must
    // come back from the log unchanged, as must the quotes in the workstation name.
    const QString name = QStringLiteral("O'Brien'); DELETE FROM USER_LOGIN_LOG; --");
    FDMA->LogUserLogin(kFirm, 501, name, 3);
    // The login time is set as soon as the call returns, while the row itself is waited for below.
    EXPECT_NE(FDMA->FCurrentLoginTime().Value(), 0);
    ASSERT_TRUE(PumpMainUntil([&] { return !LogRows(501).isEmpty(); }));
    EXPECT_EQ(LogRows(501), QStringList{name + "|3|WS-'7'|Версия: 2.0.0 Сборка: 1|-|open"});

    FDMA->LogUserLogout(kFirm, 501, QStringLiteral("app_close"));
    EXPECT_EQ(FDMA->FCurrentLoginTime().Value(), 0);
    // Read without waiting: the logout must already be written when LogUserLogout returns.
    EXPECT_EQ(LogRows(501), QStringList{name + "|3|WS-'7'|Версия: 2.0.0 Сборка: 1|app_close|closed"});
    FDMA->LogUserLogout(kFirm, 501, QStringLiteral("second"));
    EXPECT_EQ(LogRows(501), QStringList{name + "|3|WS-'7'|Версия: 2.0.0 Сборка: 1|app_close|closed"})
        << "a second logout sends nothing";
}

TEST_F(DMAServer, LoginLog_WithoutASystemConnectionWritesNothing)
{
    FDMA->LogUserLogin(kFirm, 502, QStringLiteral("Без связи"), 1);
    // No login time is kept when the login could not be logged, and a later logout has nothing to
    // close, even once the system connection is there.
    EXPECT_EQ(FDMA->FCurrentLoginTime().Value(), 0);
    FDMA->LogUserLogout(kFirm, 502, QStringLiteral("app_close"));

    // A logout without a login record sends nothing either.
    FDMA->SetSysRestClient(Connect(QStringLiteral("COMM")));
    FDMA->LogUserLogout(kFirm, 502, QStringLiteral("app_close"));
    EXPECT_TRUE(LogRows(502).isEmpty());
    // Nor does a user id below 0.
    FDMA->LogUserLogin(kFirm, -1, QStringLiteral("Никто"), 0);
    ASSERT_TRUE(PumpMainUntil([&] { return !LogRows(-1).isEmpty(); }));
    FDMA->LogUserLogout(kFirm, -1, QStringLiteral("app_close"));
    // The login of user -1 is written but its logout is not, so the row stays open. Workstation
    // and version are empty although the system client has a version, because both come from the
    // firm connection, which is not set here.
    EXPECT_EQ(LogRows(-1), QStringList{"Никто|0|||-|open"});
}

TEST_F(DMAServer, DatabaseVersion_IsZeroWithoutARow)
{
    FDMA->SetRestClient(Connect(kFirm));
    TSQLRestClient &firm = *FDMA->FRestClient();
    // A minor number other than 0 is needed, or the later fall to 0 could not be told from a value
    // that was never read.
    firm.ExecuteSQL(QStringLiteral("UPDATE DB_VERSION SET APP_MINOR = 7"));
    bool done = false;
    FDMA->ReadDBVersion([&] { done = true; });
    ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    EXPECT_EQ(FDMA->DBMinor(), 7);

    // Keeps the version numbers so the row can be put back at the end.
    const Json::Value saved = firm.ExecuteSQL(QStringLiteral("SELECT APP_MAJOR, APP_MINOR, APP_RELEASE FROM DB_VERSION"));
    firm.ExecuteSQL(QStringLiteral("DELETE FROM DB_VERSION"));
    done = false;
    FDMA->ReadDBVersion([&] { done = true; });
    // Checked before the queue is pumped: the old 7 is dropped when the read starts, not when its
    // answer arrives.
    EXPECT_EQ(FDMA->DBMinor(), 0) << "cleared while the read runs";
    ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    EXPECT_EQ(FDMA->DBMinor(), 0);

    const Json::Value &row = saved.Find("data")->At(0);
    // Major and release return as they were read, and the minor number is written as 0 and not as
    // the 7 set above.
    firm.ExecuteSQL(QStringLiteral("INSERT INTO DB_VERSION (APP_MAJOR, APP_MINOR, APP_RELEASE) VALUES (?, 0, ?)"),
                    {Rtl::TVariant(Integer(row, "APP_MAJOR")), Rtl::TVariant(Integer(row, "APP_RELEASE"))});
}

TEST_F(DMAServer, DatabaseVersion_WithoutTheFirmConnectionIsDoneAtOnce)
{
    bool done = false;
    FDMA->ReadDBVersion([&] { done = true; });
    // The callback has run inside the call itself, so no pumping is needed, and code waiting for
    // it is not left hanging.
    EXPECT_TRUE(done);
    EXPECT_EQ(FDMA->DBMinor(), 0);
}

} // namespace
