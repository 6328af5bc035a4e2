#include "TestServer.h"

#include "Platform/Json/Json.Writer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace DataServerTests {
namespace {

const QString kFirm = QStringLiteral("0001");

Json::Value BatchBody(const QStringList &statements, std::optional<QString> batchId = std::nullopt)
{
    Json::Value list = Json::Value::Array();
    for (const QString &statement : statements)
        list.Add(statement);
    Json::Value body = Json::Value::Object();
    body.Add("db", kFirm);
    body.Add("user", "tester");
    body.Add("userId", 0);
    body.Add("statements", std::move(list));
    if (batchId)
        body.Add("batchId", *batchId);
    return body;
}

// A server over databases of its own, so the change log holds only what these cases wrote.
struct TOwnServer {
    QTemporaryDir Folder;
    TServerThread Server;
    QByteArray Token;
    QByteArray SecondToken;
};

TOwnServer &OwnServer()
{
    static std::unique_ptr<TOwnServer> server = [] {
        SharedServer();
        auto own = std::make_unique<TOwnServer>();
        QString error;
        if (!FillFromTemplate(own->Folder.path(), error) || !own->Server.Start(TestOptions(own->Folder.path()), error))
            ADD_FAILURE() << "the server did not start: " << error.toStdString();
        const THttpClient client(own->Server.Port());
        own->Token = UserToken(client, kFirm);
        own->SecondToken = UserToken(client, kFirm);
        return own;
    }();
    return *server;
}

class ChangeLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(OwnServer().Token.isEmpty()); }

    TResponse Query(const QString &sql, const QByteArray &token = OwnServer().Token) const
    {
        return Client.PostJson("/api/query", QueryBody(kFirm, sql), token);
    }

    Json::Value Rows(const QString &sql) const
    {
        const TResponse response = Query(sql);
        EXPECT_TRUE(response.Success()) << sql.toStdString() << ": " << response.Error().toStdString();
        const Json::Value body = response.Json();
        const Json::Value *data = body.IsObject() ? body.Find("data") : nullptr;
        return data ? *data : Json::Value::Array();
    }

    qint64 LastLogId() const
    {
        return Rows(QStringLiteral("SELECT COALESCE(MAX(ID), 0) AS N FROM LOG_SQL"))[0].Find("N")->AsInt64();
    }

    qint64 Version(const QString &table) const
    {
        const Json::Value rows = Rows(QStringLiteral("SELECT LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME = '%1'").arg(table));
        return rows.Count() == 1 ? rows[0].Find("LAST_VERSION")->AsInt64() : -1;
    }

    // The log rows after a log id, one text each: table, type, row id, temporary id, columns.
    QStringList LogSince(qint64 id) const
    {
        QStringList lines;
        const Json::Value rows = Rows(QStringLiteral("SELECT * FROM LOG_SQL WHERE ID > %1 ORDER BY ID").arg(id));
        for (qsizetype i = 0; i < rows.Count(); ++i) {
            const Json::Value &row = rows[i];
            auto text = [&](const char *name) {
                const Json::Value *value = row.Find(name);
                return !value || value->IsNull() ? QStringLiteral("-") : value->IsString() ? value->AsString() : QString::number(value->AsInt64());
            };
            lines << QStringList{text("TABLEID"), text("FTYPE"), text("FINDEX"), text("OLD_FINDEX"), text("SQLS")}.join(u' ');
        }
        return lines;
    }

    THttpClient Client{OwnServer().Server.Port()};
};

// The table names the change log script lists, sorted.
QStringList ListedTables()
{
    QFile script(QStringLiteral(VELMORA_DATASERVER_SQL_DIR "/firm/04-change-log.sql"));
    if (!script.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression listed(QStringLiteral(R"(INSERT INTO LOG_TABLE_VERSION \(TABLE_NAME\) VALUES \('(\w+)'\))"));
    QStringList names;
    for (auto match = listed.globalMatch(QString::fromUtf8(script.readAll())); match.hasNext();)
        names << match.next().captured(1);
    names.sort();
    return names;
}

TEST_F(ChangeLogTest, VersionsListTheLoggedTablesAndStartAboveZero)
{
    // Every listed table exists in the firm schema; a client takes 0 for "not known yet".
    const Json::Value rows = Rows(QStringLiteral("SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION ORDER BY TABLE_NAME"));
    QStringList names;
    for (qsizetype i = 0; i < rows.Count(); ++i) {
        names << rows[i].Find("TABLE_NAME")->AsString();
        EXPECT_GT(rows[i].Find("LAST_VERSION")->AsInt64(), 0);
    }
    const QStringList listed = ListedTables();
    ASSERT_GT(listed.size(), 50);
    ASSERT_EQ(names, listed);
    // The client's own version query.
    const Json::Value polled = Rows(QStringLiteral(
        "SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('HB_USERS','NO_SUCH_TABLE')"));
    ASSERT_EQ(polled.Count(), 1);
    EXPECT_EQ(polled[0].Find("TABLE_NAME")->AsString(), QStringLiteral("HB_USERS"));
    // The rows the database was made with are not logged.
    EXPECT_TRUE(Rows(QStringLiteral("SELECT ID FROM LOG_SQL WHERE TABLEID = 'HB_USERS'")).Count() == 0);
}

struct TStep {
    const char *Name;
    // %1 is the id the first step's row got, %2 that id plus 1000.
    QString Sql;
    // Log rows as LogSince writes them, with the same placeholders.
    QStringList Logged;
    bool Fails = false;
};

TEST_F(ChangeLogTest, EveryChangeIsLoggedOnceWithItsChangedColumns)
{
    const qint64 start = LastLogId();
    const TResponse inserted = Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (-5, 1) RETURNING ID"));
    ASSERT_TRUE(inserted.Success()) << inserted.Error().toStdString();
    const qint64 id = (*inserted.Json().Find("data"))[0].Find("ID")->AsInt64();
    // Above the rows the scripts put in.
    EXPECT_GT(id, 2);
    EXPECT_EQ(LogSince(start).join(u" | ").toStdString(), QStringLiteral("DEMO_VALUES I %1 -5 -").arg(id).toStdString());
    EXPECT_EQ(Version(QStringLiteral("DEMO_VALUES")), LastLogId());

    const TStep steps[] = {
        {"TwoColumns", "UPDATE DEMO_VALUES SET V_INTEGER = 2, V_TEXT = 'текст', V_DATE = NULL WHERE ID = %1",
         {"DEMO_VALUES U %1 - V_INTEGER,V_TEXT"}},
        {"SameValues", "UPDATE DEMO_VALUES SET V_INTEGER = 2, V_TEXT = 'текст' WHERE ID = %1", {}},
        {"ClearedValue", "UPDATE DEMO_VALUES SET V_TEXT = NULL WHERE ID = %1", {"DEMO_VALUES U %1 - V_TEXT"}},
        {"EveryRowOfAStatement", "UPDATE DEMO_VALUES SET V_BOOLEAN = FALSE WHERE ID IN (1, 2)",
         {"DEMO_VALUES U 1 - V_BOOLEAN", "DEMO_VALUES U 2 - V_BOOLEAN"}},
        {"OtherTable", "UPDATE HB_USERS SET ROLE_ID = 5, SEX = 1 WHERE ID = 2", {"HB_USERS U 2 - ROLE_ID"}},
        {"ChangedKey", "UPDATE DEMO_VALUES SET ID = %2 WHERE ID = %1", {"DEMO_VALUES D %1 - -", "DEMO_VALUES I %2 - -"}},
        {"Delete", "DELETE FROM DEMO_VALUES WHERE ID = %2", {"DEMO_VALUES D %2 - -"}},
        {"PositiveIdKept", "INSERT INTO DEMO_VALUES (ID) VALUES (%2)", {"DEMO_VALUES I %2 - -"}},
        {"FailedInsert", "INSERT INTO DEMO_VALUES (ID) VALUES (%2)", {}, true},
        {"FailedUpdate", "UPDATE DEMO_VALUES SET V_SMALLINT = 100000 WHERE ID = %2", {}, true},
    };
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.Name);
        auto fill = [&](QString text) {
            return text.replace(QStringLiteral("%2"), QString::number(id + 1000)).replace(QStringLiteral("%1"), QString::number(id));
        };
        const qint64 before = LastLogId();
        const qint64 versionBefore = Version(QStringLiteral("DEMO_VALUES"));
        const TResponse response = Query(fill(step.Sql));
        ASSERT_EQ(response.Success(), !step.Fails) << response.Error().toStdString();
        QStringList expected;
        for (const QString &line : step.Logged)
            expected << fill(line);
        EXPECT_EQ(LogSince(before).join(u" | ").toStdString(), expected.join(u" | ").toStdString());
        const bool demoChanged = std::any_of(expected.begin(), expected.end(), [](const QString &line) { return line.startsWith(u"DEMO_VALUES"); });
        EXPECT_EQ(Version(QStringLiteral("DEMO_VALUES")), demoChanged ? LastLogId() : versionBefore);
    }
}

TEST_F(ChangeLogTest, SameTemporaryIdInTwoSessionsGetsTwoIds)
{
    const qint64 start = LastLogId();
    for (const QByteArray &token : {OwnServer().Token, OwnServer().SecondToken}) {
        const TResponse response =
            Client.PostJson("/api/batch", BatchBody({QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'twice')")}), token);
        ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    }
    const Json::Value rows = Rows(QStringLiteral("SELECT ID FROM DEMO_VALUES WHERE V_VARCHAR = 'twice' ORDER BY ID"));
    ASSERT_EQ(rows.Count(), 2);
    EXPECT_NE(rows[0].Find("ID")->AsInt64(), rows[1].Find("ID")->AsInt64());
    EXPECT_GT(rows[0].Find("ID")->AsInt64(), 0);

    // The temporary-id mapping the client reads after a save: newest first.
    const Json::Value mapped = Rows(QStringLiteral(
        "SELECT FINDEX, OLD_FINDEX FROM LOG_SQL WHERE TABLEID = 'DEMO_VALUES' AND OLD_FINDEX IN (-1) AND ID > %1 ORDER BY ID DESC").arg(start));
    ASSERT_EQ(mapped.Count(), 2);
    EXPECT_EQ(Json::Write(mapped),
              QStringLiteral("[{\"FINDEX\":%1,\"OLD_FINDEX\":-1},{\"FINDEX\":%2,\"OLD_FINDEX\":-1}]")
                  .arg(rows[1].Find("ID")->AsInt64())
                  .arg(rows[0].Find("ID")->AsInt64())
                  .toUtf8());
}

TEST_F(ChangeLogTest, WritersOfOneTableAtOnceBothCommitInLogOrder)
{
    const qint64 start = LastLogId();
    // The first writer holds the table's version row while it waits; the second one meets it,
    // has to wait for it and is run again after it committed.
    TResponse first;
    std::thread slow([&] {
        const THttpClient client(OwnServer().Server.Port());
        first = client.PostJson("/api/batch",
                                BatchBody({QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-7, 'first')"),
                                           QStringLiteral("EXECUTE BLOCK AS DECLARE UNTIL_T TIMESTAMP; BEGIN "
                                                          "UNTIL_T = DATEADD(700 MILLISECOND TO CAST('NOW' AS TIMESTAMP)); "
                                                          "WHILE (CAST('NOW' AS TIMESTAMP) < UNTIL_T) DO BEGIN END END")}),
                                OwnServer().Token);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const TResponse second = Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-7, 'second')"), OwnServer().SecondToken);
    slow.join();
    ASSERT_TRUE(first.Success()) << first.Error().toStdString();
    ASSERT_TRUE(second.Success()) << second.Error().toStdString();
    const Json::Value logged = Rows(QStringLiteral(
        "SELECT d.V_VARCHAR FROM LOG_SQL l JOIN DEMO_VALUES d ON d.ID = l.FINDEX WHERE l.ID > %1 ORDER BY l.ID").arg(start));
    EXPECT_EQ(Json::Write(logged), QByteArray("[{\"V_VARCHAR\":\"first\"},{\"V_VARCHAR\":\"second\"}]"));
    EXPECT_EQ(Version(QStringLiteral("DEMO_VALUES")), LastLogId());
}

struct TLogWriteCase {
    const char *Name;
    QString Sql;
};

class ChangeLogWriteTest : public ChangeLogTest, public ::testing::WithParamInterface<TLogWriteCase> {};

// The account reads the log; only the triggers write it.
TEST_P(ChangeLogWriteTest, IsRefusedToTheAccount)
{
    const qint64 before = LastLogId();
    const TResponse response = Query(GetParam().Sql);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(u"no permission")) << response.Error().toStdString();
    EXPECT_EQ(LastLogId(), before);
    EXPECT_GT(Version(QStringLiteral("HB_USERS")), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeLogWriteTest,
    ::testing::Values(
        TLogWriteCase{"InsertLogRow", "INSERT INTO LOG_SQL (TABLEID, FINDEX, FTYPE) VALUES ('HB_USERS', 1, 'I')"},
        TLogWriteCase{"UpdateLogRow", "UPDATE LOG_SQL SET FTYPE = 'D'"},
        TLogWriteCase{"DeleteLogRows", "DELETE FROM LOG_SQL"},
        TLogWriteCase{"UpdateVersion", "UPDATE LOG_TABLE_VERSION SET LAST_VERSION = 0"},
        TLogWriteCase{"InsertVersion", "INSERT INTO LOG_TABLE_VERSION (TABLE_NAME, LAST_VERSION) VALUES ('X', 1)"},
        TLogWriteCase{"DeleteVersions", "DELETE FROM LOG_TABLE_VERSION"},
        TLogWriteCase{"TakeLogId", "SELECT NEXT VALUE FOR GEN_LOG_SQL_ID FROM RDB$DATABASE"}),
    [](const auto &info) { return info.param.Name; });

class RepeatedBatchTest : public ChangeLogTest {
protected:
    qint64 CountOf(const QString &text) const
    {
        return Rows(QStringLiteral("SELECT COUNT(*) AS N FROM DEMO_VALUES WHERE V_VARCHAR = '%1'").arg(text))[0].Find("N")->AsInt64();
    }
};

TEST_F(RepeatedBatchTest, SameBatchIdIsRunOnceAndAnsweredAlike)
{
    const QStringList statements{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'once') RETURNING ID")};
    const TResponse first = Client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("save-1")), OwnServer().Token);
    ASSERT_TRUE(first.Success()) << first.Error().toStdString();
    // Sent again as after a lost reply, with another token of the same login.
    const TResponse again = Client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("save-1")), OwnServer().SecondToken);
    EXPECT_EQ(again.Text(), first.Text());
    EXPECT_EQ(CountOf(QStringLiteral("once")), 1);

    const TResponse other = Client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("save-2")), OwnServer().Token);
    ASSERT_TRUE(other.Success());
    EXPECT_EQ(CountOf(QStringLiteral("once")), 2);
}

TEST_F(RepeatedBatchTest, WithoutBatchIdEveryBatchRuns)
{
    const QStringList statements{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'each')")};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Client.PostJson("/api/batch", BatchBody(statements), OwnServer().Token).Success());
    EXPECT_EQ(CountOf(QStringLiteral("each")), 2);
}

TEST_F(RepeatedBatchTest, FailedBatchIsRunAgainUnderItsId)
{
    // The batch fails while row 777 exists and commits nothing; sent again after the row has gone,
    // it runs and succeeds.
    const QString id = QStringLiteral("save-failing");
    const QStringList statements{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'retried')"),
                                 QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (777)")};
    ASSERT_TRUE(Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (777)")).Success());
    EXPECT_FALSE(Client.PostJson("/api/batch", BatchBody(statements, id), OwnServer().Token).Success());
    EXPECT_EQ(CountOf(QStringLiteral("retried")), 0);
    ASSERT_TRUE(Query(QStringLiteral("DELETE FROM DEMO_VALUES WHERE ID = 777")).Success());
    EXPECT_TRUE(Client.PostJson("/api/batch", BatchBody(statements, id), OwnServer().Token).Success());
    EXPECT_EQ(CountOf(QStringLiteral("retried")), 1);
}

struct TBatchIdCase {
    const char *Name;
    QByteArray BatchId;
    const char *ErrorPart;
};

class BatchIdRefusalTest : public RepeatedBatchTest, public ::testing::WithParamInterface<TBatchIdCase> {};

TEST_P(BatchIdRefusalTest, IsRefusedAndRunsNothing)
{
    const QStringList kept{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'kept')")};
    ASSERT_TRUE(Client.PostJson("/api/batch", BatchBody(kept, QStringLiteral("save-kept")), OwnServer().Token).Success());
    const qint64 before = CountOf(QStringLiteral("refused"));
    const QByteArray body = "{\"db\":\"0001\",\"statements\":[\"INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'refused')\"],"
                            "\"batchId\":" + GetParam().BatchId + "}";
    const TResponse response = Client.Post("/api/batch", body, OwnServer().Token);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
    EXPECT_EQ(CountOf(QStringLiteral("refused")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchIdRefusalTest,
    ::testing::Values(TBatchIdCase{"KeptForOtherStatements", "\"save-kept\"", "already used for other statements"},
                      TBatchIdCase{"Empty", "\"\"", "1 to 200 characters"},
                      TBatchIdCase{"TooLong", "\"" + QByteArray(201, 'x') + "\"", "1 to 200 characters"},
                      TBatchIdCase{"NotAString", "7", "must be a string"}),
    [](const auto &info) { return info.param.Name; });

} // namespace
} // namespace DataServerTests
