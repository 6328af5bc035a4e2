// Who may write what: a session writes only once a user's password has been checked on it, some
// tables and rows are the administrator's, the password hashes are nobody's to read, and the
// system database's account reaches only what the login needs.
#include "TestServer.h"

#include "Platform/Json/Json.Writer.h"

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

// The state a session is in when a case's statement arrives. Guest and System open a database
// without a user, Manager and Administrator with a user's password already checked. Rights follow
// the session, so a case names an actor and never logs in itself.
enum class TActor { Guest, Manager, Administrator, System };

// The four statics are built on the first call, whichever actor is asked for, and live until the
// process ends. Cases that name the same actor therefore share one session, and a test that would
// change what a session may do has to open its own.
TFirmSession &SessionOf(TActor actor)
{
    static TFirmSession guest(std::nullopt);
    static TFirmSession manager(kManager);
    static TFirmSession administrator(kAdministrator);
    // The third argument picks the database, and the port goes with it only because it comes
    // before it in the parameter list. This session works on COMM, while the three above take the
    // default database.
    static TFirmSession system(std::nullopt, SharedServer().Port(), QStringLiteral("COMM"));
    switch (actor) {
    case TActor::Guest:
        return guest;
    case TActor::Manager:
        return manager;
    case TActor::Administrator:
        return administrator;
    case TActor::System:
        return system;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point out an actor added later.
    return guest;
}

// The server's refusal of anything but the login's reads before a user has logged in.
const char kBeforeLogin[] = "until a user has logged in";
// Matched as a part of the engine's message, so one constant serves reads, updates and deletes on
// different tables. It marks a missing privilege, where the Russian texts in the cases below mark
// a rule of the database itself.
const char kNoPermission[] = "no permission";

// One statement, who sends it and how it must end. Name becomes a part of the test's name, so it
// has to be unique and made of letters, digits or underscores. A case that leaves ErrorPart out
// expects success.
struct TRightsCase {
    const char *Name;
    TActor Actor;
    QString Sql;
    // Empty: the statement runs.
    const char *ErrorPart = "";
};

class RightsTest : public ::testing::TestWithParam<TRightsCase> {};

// Every case leaves the data as it was: a refused write changes nothing, an allowed one writes
// what was there.
TEST_P(RightsTest, AllowsOrRefusesTheStatement)
{
    const TFirmSession &session = SessionOf(GetParam().Actor);
    // On a session that never opened, statements would fail for the wrong reason, so the case
    // stops before it compares any texts.
    ASSERT_TRUE(session.IsOpen());
    const TResponse response = session.Query(GetParam().Sql);
    // A refused statement still comes back as HTTP 200. The refusal is in the body, so the status
    // is checked the same way for both outcomes.
    ASSERT_EQ(response.Status, 200);
    if (*GetParam().ErrorPart == 0) {
        EXPECT_TRUE(response.Success()) << response.Error().toStdString();
        return;
    }
    EXPECT_FALSE(response.Success());
    // The expected text is read as UTF-8 because several cases expect Russian messages. Reading it
    // as Latin-1 would make those comparisons fail.
    EXPECT_TRUE(response.Error().contains(QString::fromUtf8(GetParam().ErrorPart))) << response.Error().toStdString();
}

// Many cases come in pairs that differ in one thing. The manager may run SET NAME = NAME on row 2
// but not SET NAME = 'Директор', so the rule compares the values and not the columns listed. The
// mailbox columns are refused to a guest in the select list, under an alias, through * and in a
// WHERE clause. The ids are demo users: 2 is the manager's own row, 3, 4 and 12 are other
// people's.
INSTANTIATE_TEST_SUITE_P(
    Cases, RightsTest,
    ::testing::Values(
        // Before a password check a session reads but writes nothing.
        TRightsCase{"GuestReadsTheUsers", TActor::Guest, "SELECT ID, NAME FROM HB_USERS ORDER BY NAME"},
        TRightsCase{"GuestReadsOrders", TActor::Guest, "SELECT COUNT(*) FROM WO_ORDERS", kBeforeLogin},
        TRightsCase{"GuestInserts", TActor::Guest, "INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (-1, 5)", kBeforeLogin},
        TRightsCase{"GuestUpdates", TActor::Guest, "UPDATE WO_ORDERS SET DATI_MODIFIED = DATI_MODIFIED WHERE ID = 1", kBeforeLogin},
        TRightsCase{"GuestDeletes", TActor::Guest, "DELETE FROM HB_CUSTOMERS WHERE ID = 1", kBeforeLogin},
        TRightsCase{"GuestClones", TActor::Guest, "SELECT * FROM PRC_CLONE_ITEMS(1, '1')", kBeforeLogin},
        TRightsCase{"GuestSendsAMessage", TActor::Guest, "INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES ('Менеджер', 'x')", kBeforeLogin},
        TRightsCase{"GuestInBlock", TActor::Guest, "EXECUTE BLOCK AS BEGIN UPDATE HB_USERS SET ROLE_ID = 0 WHERE ID = 2; END", kBeforeLogin},
        // The company settings the login loads, but not the shared mailbox's login and password.
        TRightsCase{"GuestReadsTheSettings", TActor::Guest, "SELECT ID, ORDERS_PATH, MAIL_SMTP_HOST FROM HB_COMMON_SETTINGS WHERE ID = 1"},
        TRightsCase{"GuestReadsTheMailbox", TActor::Guest, "SELECT MAIL_LOGIN, MAIL_PASS FROM HB_COMMON_SETTINGS", kBeforeLogin},
        TRightsCase{"GuestReadsTheMailboxByAnotherName", TActor::Guest, "SELECT ID, mail_pass AS P FROM HB_COMMON_SETTINGS", kBeforeLogin},
        TRightsCase{"GuestReadsAllTheSettings", TActor::Guest, "SELECT * FROM HB_COMMON_SETTINGS", kBeforeLogin},
        TRightsCase{"GuestGuessesThePassword", TActor::Guest, "SELECT ID FROM HB_COMMON_SETTINGS WHERE MAIL_PASS > 'm'", kBeforeLogin},
        // A manager works with orders and the own options.
        TRightsCase{"ManagerWritesOrders", TActor::Manager, "UPDATE WO_ORDERS SET DATI_MODIFIED = DATI_MODIFIED WHERE ID = 1"},
        TRightsCase{"ManagerOwnOptions", TActor::Manager,
                    "UPDATE HB_USERS SET OPT_NOTIFIC_SOUND_ID = 1, MAIL_SENDER_SIGN = 'С уважением' WHERE ID = 2"},
        TRightsCase{"ManagerReadsTheMailbox", TActor::Manager, "SELECT MAIL_LOGIN, MAIL_PASS FROM HB_COMMON_SETTINGS WHERE ID = 1"},
        TRightsCase{"ManagerReadsAllTheSettings", TActor::Manager, "SELECT * FROM HB_COMMON_SETTINGS"},
        TRightsCase{"ManagerOwnRowUnchanged", TActor::Manager, "UPDATE HB_USERS SET NAME = NAME WHERE ID = 2"},
        TRightsCase{"ManagerSettings", TActor::Manager, "UPDATE HB_COMMON_SETTINGS SET ORDERS_PATH = ORDERS_PATH WHERE ID = 1",
                    "Изменять общие настройки может только администратор"},
        TRightsCase{"ManagerAddsAUser", TActor::Manager, "INSERT INTO HB_USERS (NAME) VALUES ('Новый')",
                    "Добавлять и удалять сотрудников может только администратор"},
        TRightsCase{"ManagerDeletesAUser", TActor::Manager, "DELETE FROM HB_USERS WHERE ID = 12",
                    "Добавлять и удалять сотрудников может только администратор"},
        TRightsCase{"ManagerRenamesHimself", TActor::Manager, "UPDATE HB_USERS SET NAME = 'Директор' WHERE ID = 2",
                    "Изменять учетные записи сотрудников может только администратор"},
        TRightsCase{"ManagerBecomesAdministrator", TActor::Manager, "UPDATE HB_USERS SET ROLE_ID = 0 WHERE ID = 2",
                    "Изменять учетные записи сотрудников может только администратор"},
        TRightsCase{"ManagerUnblocksAUser", TActor::Manager, "UPDATE HB_USERS SET USER_BLOCKED = FALSE WHERE ID = 3",
                    "Изменять учетные записи сотрудников может только администратор"},
        TRightsCase{"ManagerOthersOptions", TActor::Manager, "UPDATE HB_USERS SET OPT_NOTIFIC_SOUND_ID = 1 WHERE ID = 4",
                    "Изменять учетные записи сотрудников может только администратор"},
        TRightsCase{"ManagerSetsAPassword", TActor::Manager,
                    "SELECT * FROM PRC_SET_USER_PASSWORD(12, '0123456789abcdef0123456789abcdef')",
                    "Менять пароли сотрудников может только администратор"},
        // The password hashes, the document counters and the change log are the server's.
        TRightsCase{"ManagerReadsHashes", TActor::Manager, "SELECT * FROM HB_USERS_PASS", kNoPermission},
        TRightsCase{"AdministratorReadsHashes", TActor::Administrator, "SELECT * FROM HB_USERS_PASS", kNoPermission},
        TRightsCase{"AdministratorWritesHashes", TActor::Administrator, "DELETE FROM HB_USERS_PASS", kNoPermission},
        TRightsCase{"HashesAreNoUserColumn", TActor::Administrator, "SELECT PASS_HASH FROM HB_USERS", "PASS_HASH"},
        TRightsCase{"AdministratorMovesCounters", TActor::Administrator, "UPDATE BK_DOCS_COUNTERS SET LAST_NUM = 0", kNoPermission},
        TRightsCase{"AdministratorRewritesTheLog", TActor::Administrator, "DELETE FROM LOG_SQL", kNoPermission},
        TRightsCase{"AdministratorSettings", TActor::Administrator,
                    "UPDATE HB_COMMON_SETTINGS SET ORDERS_PATH = ORDERS_PATH WHERE ID = 1"},
        TRightsCase{"AdministratorOthersRow", TActor::Administrator, "UPDATE HB_USERS SET ROLE_USER = ROLE_USER || '' WHERE ID = 4"},
        // The system database's account.
        TRightsCase{"SystemLooksUpACode", TActor::System, "SELECT * FROM PRC_GET_FIRM_INFO_2('00000000000000000000000000000000')"},
        TRightsCase{"SystemReadsPackages", TActor::System, "SELECT COUNT(*) FROM APPLICATION"},
        TRightsCase{"SystemReadsChunks", TActor::System, "SELECT COUNT(*) FROM APP_UPDATE_CHUNKS"},
        TRightsCase{"SystemReadsAccounts", TActor::System, "SELECT * FROM ACCOUNTS", kNoPermission},
        TRightsCase{"SystemChangesAccounts", TActor::System, "UPDATE ACCOUNTS SET ID = ID", kNoPermission},
        TRightsCase{"SystemWritesPackages", TActor::System, "DELETE FROM APPLICATION", kNoPermission},
        TRightsCase{"SystemDeletesTheLoginLog", TActor::System, "DELETE FROM USER_LOGIN_LOG", kNoPermission}),
    [](const auto &info) { return info.param.Name; });

// Every table a client may write has the trigger that refuses a guest's writes.
TEST(GuestWrites, EveryWritableTableRefusesThem)
{
    // Both queries ask about CURRENT_USER, the database account this session is connected as, so
    // the test covers exactly the tables granted to that account by name.
    const TFirmSession &administrator = SessionOf(TActor::Administrator);
    ASSERT_TRUE(administrator.IsOpen());
    // Lists ordinary tables, not system ones or views, on which the account may insert, update or
    // delete and which have no active trigger called RG_ plus the table's name. A writable
    // WO_ORDERS needs an active RG_WO_ORDERS; if that is absent or switched off, the table appears
    // in the result. A new writable table must bring its trigger under this very name.
    const Json::Value unguarded = administrator.Rows(QStringLiteral(
        "SELECT TRIM(r.RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS r "
        "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$VIEW_BLR IS NULL "
        "AND EXISTS (SELECT 1 FROM RDB$USER_PRIVILEGES p WHERE p.RDB$RELATION_NAME = r.RDB$RELATION_NAME "
        "    AND p.RDB$USER = CURRENT_USER AND p.RDB$PRIVILEGE IN ('I', 'U', 'D')) "
        "AND NOT EXISTS (SELECT 1 FROM RDB$TRIGGERS t WHERE t.RDB$RELATION_NAME = r.RDB$RELATION_NAME "
        "    AND t.RDB$TRIGGER_NAME = 'RG_' || r.RDB$RELATION_NAME AND t.RDB$TRIGGER_INACTIVE = 0)"));
    // Comparing the written JSON instead of a row count makes a failure print the names of the
    // tables that lack the trigger.
    EXPECT_EQ(Json::Write(unguarded), QByteArray("[]"));
    // The list above would also be empty if the account had no write privileges at all. Requiring
    // more than 80 writable relations shows that the first query had something to examine.
    EXPECT_GT(administrator.Number(QStringLiteral(
                  "SELECT COUNT(DISTINCT RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = CURRENT_USER "
                  "AND RDB$PRIVILEGE IN ('I', 'U', 'D')")),
              80);
}

// One session goes through the failed checks first and the right one last. The order matters: once
// the right password has bound the user, the guest refusals tested before it would no longer
// occur.
TEST(PasswordCheck, BindsOnlyARightPasswordOfAnUnblockedUser)
{
    // A session of its own, because the right check at the end turns it into the manager's. Done
    // on the shared guest of SessionOf, that would let the guest cases write.
    const TFirmSession session(std::nullopt);
    ASSERT_TRUE(session.IsOpen());
    const QString check = QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)");
    // Sets a column to its own value, so it can serve as a probe both before and after the login
    // without changing the order.
    const QString write = QStringLiteral("UPDATE WO_ORDERS SET DATI_MODIFIED = DATI_MODIFIED WHERE ID = 1");
    // A wrong password, an unknown user and a blocked one answer no user; the session stays a guest.
    EXPECT_EQ(session.Rows(check, JsonArray({PasswordHash(QStringLiteral("wrong")), 1})).Count(), 0);
    // The hash belongs to a real password, but no user has the id 999. A known password alone is
    // not enough; it has to fit the user asked for.
    EXPECT_EQ(session.Rows(check, JsonArray({PasswordHash(QStringLiteral("admin")), 999})).Count(), 0);
    // Unlike the two checks above, a blocked user does get a row. Whoever calls the procedure must
    // read RESULT and not take the presence of a row for a successful login.
    const Json::Value blocked = session.Rows(check, JsonArray({PasswordHash(QStringLiteral("blocked")), 3}));
    ASSERT_EQ(blocked.Count(), 1);
    EXPECT_EQ(blocked[0].Find("RESULT")->AsString(), u"ERR_USER_BLOCKED");
    // A row that looks like a right answer binds nothing either.
    EXPECT_TRUE(session.Query(QStringLiteral("SELECT 'OK' AS RESULT, 1 AS USER_ID, 0 AS ROLE_ID FROM RDB$DATABASE")).Success());
    // Calling the login procedure does not open the way for a larger statement around it: with a
    // UNION added, the whole is refused as any other guest's read.
    EXPECT_TRUE(session.Refusal(QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2('x', 1) UNION ALL SELECT 'OK', 1, 'x', 0 FROM RDB$DATABASE"))
                    .contains(QString::fromUtf8(kBeforeLogin)));
    // The probe shows that none of the attempts so far has bound a user to the session.
    EXPECT_TRUE(session.Refusal(write).contains(QString::fromUtf8(kBeforeLogin)));

    const Json::Value right = session.Rows(check, JsonArray({PasswordHash(kManager.Password), kManager.Id}));
    ASSERT_EQ(right.Count(), 1);
    EXPECT_EQ(right[0].Find("RESULT")->AsString(), u"OK");
    // Role 1 is the manager's. The cases above that try to gain the administrator's rights write
    // role 0.
    EXPECT_EQ(right[0].Find("ROLE_ID")->AsInt64(), 1);
    // The statement refused a few lines earlier now runs on the same session. The binding belongs
    // to the session and needs no second login.
    EXPECT_TRUE(session.Query(write).Success());
}

// The administrator sets a password; the user then opens a session with it and not with the old.
TEST(PasswordChange, TheNewPasswordOpensAndTheOldNoLonger)
{
    const TFirmSession &administrator = SessionOf(TActor::Administrator);
    ASSERT_TRUE(administrator.IsOpen());
    // User 12 starts with this password in the demo data. The test depends on that and restores it
    // at the end.
    const TDemoUser before{12, QStringLiteral("1234")};
    // Cyrillic letters and a space, so the change and the login must agree on how such text is
    // hashed.
    const TDemoUser after{12, QStringLiteral("новый пароль")};
    const QString set = QStringLiteral("SELECT RESULT FROM PRC_SET_USER_PASSWORD(?, ?)");
    // This procedure takes the user first and the hash second, the reverse of the login check. The
    // hash is sent in capitals and still accepted, so the case of its hexadecimal digits does not
    // matter.
    ASSERT_EQ(administrator.Rows(set, JsonArray({after.Id, PasswordHash(after.Password).toUpper()}))[0].Find("RESULT")->AsString(), u"OK");
    EXPECT_TRUE(TFirmSession(after).IsOpen());
    EXPECT_FALSE(TFirmSession(before).IsOpen());
    // A malformed hash and an unknown user are both reported as errors with a reason, not as a
    // RESULT value.
    EXPECT_TRUE(administrator.Refusal(set, JsonArray({after.Id, QStringLiteral("not a hash")})).contains(u"32 шестнадцатеричных"));
    EXPECT_TRUE(administrator.Refusal(set, JsonArray({999, PasswordHash(after.Password)})).contains(u"не найден"));
    // Restores the first password, because tests that run later on the shared server may log in as
    // user 12. The line after it proves that the old password works again.
    ASSERT_EQ(administrator.Rows(set, JsonArray({before.Id, PasswordHash(before.Password)}))[0].Find("RESULT")->AsString(), u"OK");
    EXPECT_TRUE(TFirmSession(before).IsOpen());
}

// An administrator adds and removes a user; a refused write leaves nothing behind.
TEST(UserAccounts, OnlyTheAdministratorAddsAndRemovesUsers)
{
    const TFirmSession &administrator = SessionOf(TActor::Administrator);
    const TFirmSession &manager = SessionOf(TActor::Manager);
    ASSERT_TRUE(administrator.IsOpen());
    ASSERT_TRUE(manager.IsOpen());
    const QString count = QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE NAME = 'Стажер'");
    // The manager's insert asks for role 0, yet it is refused for adding a user at all. The
    // administrator's count of 0 then shows that no row was left behind.
    EXPECT_FALSE(manager.Query(QStringLiteral("INSERT INTO HB_USERS (NAME, ROLE_ID) VALUES ('Стажер', 0)")).Success());
    EXPECT_EQ(administrator.Number(count), 0);
    // RETURNING makes the insert answer with one row holding the generated key, which Number reads
    // like the result of a query.
    const qint64 id = administrator.Number(QStringLiteral("INSERT INTO HB_USERS (NAME, ROLE_ID) VALUES ('Стажер', 2) RETURNING ID"));
    EXPECT_GT(id, 12);
    EXPECT_EQ(administrator.Number(count), 1);
    // Removes the row by the key just returned, so the demo users are as before and the count by
    // name starts at 0 when the test is repeated.
    EXPECT_TRUE(administrator.Query(QStringLiteral("DELETE FROM HB_USERS WHERE ID = ?"), JsonArray({id})).Success());
    EXPECT_EQ(administrator.Number(count), 0);
}

} // namespace
} // namespace DataServerTests
