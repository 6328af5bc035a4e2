/*
 * Runs a data server over HTTP, and its database layer directly, to pin down how table changes are
 * logged, versioned, polled and pruned, and how a batch sent twice under one id is answered. The
 * HTTP fixtures share one server, made on first use, so rows and log entries of earlier cases stay
 * in its database. Cases therefore note the last log id or a table version before they act, or
 * mark their rows with a text of their own, and judge what came after. The upkeep cases work on
 * the database object instead, where grace times and session keys can be set freely. The restart
 * case starts two servers in turn over one folder.
 */
#include "TestServer.h"

#include "Platform/DataServer/DataServer.BatchReplies.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Upkeep.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace DataServerTests {
namespace {

const QString kFirm = QStringLiteral("0001");

// Without a batch id the member is left out altogether rather than sent empty. The two differ: a
// batch without an id runs each time it is sent, while an empty id is refused.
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
struct TChangeLogServer {
    // Stands before Server because members are destroyed in reverse order: the server object goes
    // first, and only then does the folder remove its database files.
    QTemporaryDir Folder;
    TServerThread Server;
    QByteArray Token;
    // A second login with the same arguments as Token. It gives the tests another session of the
    // same user, for temporary ids, polls and resends that must work across sessions.
    QByteArray SecondToken;
};

TChangeLogServer &OwnServer()
{
    // The static makes the lambda run on the first call only. Later calls get the same server,
    // with whatever rows and log entries earlier cases have left in it.
    static TChangeLogServer &server = KeepUntilTearDown([] {
        SharedServer();
        auto own = std::make_unique<TChangeLogServer>();
        QString error;
        // The || skips the start when the databases could not be put in place. ADD_FAILURE is used
        // because the ASSERT macros need a function returning void; the lambda goes on and still
        // returns an object, and SetUp then stops cases that got no token.
        if (!FillFromTemplate(own->Folder.path(), error) || !own->Server.Start(TestOptions(own->Folder.path()), error))
            ADD_FAILURE() << "the server did not start: " << error.toStdString();
        const THttpClient client(own->Server.Port());
        own->Token = UserToken(client, kFirm);
        own->SecondToken = UserToken(client, kFirm);
        return own;
    }());
    return server;
}

class ChangeLogTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not come
    // up is reported here and not as a row of misleading query errors.
    void SetUp() override { ASSERT_FALSE(OwnServer().Token.isEmpty()); }

    // The default token is evaluated anew at each call and is the first session's; pass
    // SecondToken to act as the other session.
    TResponse Query(const QString &sql, const QByteArray &token = OwnServer().Token) const
    {
        return Client.PostJson("/api/query", QueryBody(kFirm, sql), token);
    }

    // A failed query is recorded as a failure but does not end the test: the caller gets an empty
    // array. Callers that index [0] straight away therefore use statements that return a row, such
    // as an aggregate.
    Json::Value Rows(const QString &sql) const
    {
        const TResponse response = Query(sql);
        EXPECT_TRUE(response.Success()) << sql.toStdString() << ": " << response.Error().toStdString();
        const Json::Value body = response.Json();
        const Json::Value *data = body.IsObject() ? body.Find("data") : nullptr;
        return data ? *data : Json::Value::Array();
    }

    // COALESCE turns the null that MAX gives on an empty log into 0, so there is one row with a
    // number to read in either case.
    qint64 LastLogId() const
    {
        return Rows(QStringLiteral("SELECT COALESCE(MAX(ID), 0) AS N FROM LOG_SQL"))[0].Find("N")->AsInt64();
    }

    // Returns -1 when the table has no version row. Listed tables start above 0, so -1 cannot be
    // mistaken for a version.
    qint64 Version(const QString &table) const
    {
        const Json::Value rows = Rows(QStringLiteral("SELECT LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME = '%1'").arg(table));
        return rows.Count() == 1 ? rows[0].Find("LAST_VERSION")->AsInt64() : -1;
    }

    // The log rows after a log id, one text each: table, type, row id, temporary id, columns.
    QStringList LogSince(qint64 id) const
    {
        // An insert with temporary id -5 that got id 12 reads "DEMO_VALUES I 12 -5 -". Joining
        // such lines lets one string comparison check the number of log rows, their order and
        // their content.
        QStringList lines;
        const Json::Value rows = Rows(QStringLiteral("SELECT * FROM LOG_SQL WHERE ID > %1 ORDER BY ID").arg(id));
        for (qsizetype i = 0; i < rows.Count(); ++i) {
            const Json::Value &row = rows[i];
            // A column that is missing or null becomes "-", so a line has five fields whatever the
            // kind of change. Values that are not strings are read as integers.
            auto text = [&](const char *name) {
                const Json::Value *value = row.Find(name);
                return !value || value->IsNull() ? QStringLiteral("-") : value->IsString() ? value->AsString() : QString::number(value->AsInt64());
            };
            lines << QStringList{text("TABLEID"), text("FTYPE"), text("FINDEX"), text("OLD_FINDEX"), text("SQLS")}.join(u' ');
        }
        return lines;
    }

    // This initializer runs when the fixture object is built, before SetUp, so the first case to
    // be constructed is the one that starts the server.
    THttpClient Client{OwnServer().Server.Port()};
};

// The table names the change log script lists, sorted.
QStringList ListedTables()
{
    // A script that cannot be opened gives an empty list. The caller checks the size of the list
    // first, so this fails there and does not pass as two equal empty lists.
    QFile script(QStringLiteral(VELMORA_DATASERVER_SQL_DIR "/firm/04-change-log.sql"));
    if (!script.open(QIODevice::ReadOnly))
        return {};
    // The pattern matches the statement's spacing and case exactly and captures the quoted name. A
    // line of the script written in another way would be left out of the list.
    static const QRegularExpression listed(QStringLiteral(R"(INSERT INTO LOG_TABLE_VERSION \(TABLE_NAME\) VALUES \('(\w+)'\))"));
    QStringList names;
    for (auto match = listed.globalMatch(QString::fromUtf8(script.readAll())); match.hasNext();)
        names << match.next().captured(1);
    // The caller compares position by position with rows the database sorted by name, so both
    // sides have to be in the same order.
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
        // The new database must already hold a positive version for each table, or a client that
        // takes 0 for "not known yet" could not tell an unchanged table from one it has never
        // asked about.
        EXPECT_GT(rows[i].Find("LAST_VERSION")->AsInt64(), 0);
    }
    const QStringList listed = ListedTables();
    // Guards the comparison below: an unreadable script, or a pattern that no longer fits it,
    // would give few names or none.
    ASSERT_GT(listed.size(), 50);
    ASSERT_EQ(names, listed);
    // The client's own version query.
    const Json::Value polled = Rows(QStringLiteral(
        "SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('HB_USERS','NO_SUCH_TABLE')"));
    // A name without a version row is simply absent from the reply; it brings neither an error nor
    // a row with an empty version.
    ASSERT_EQ(polled.Count(), 1);
    EXPECT_EQ(polled[0].Find("TABLE_NAME")->AsString(), QStringLiteral("HB_USERS"));
    // The rows the database was made with are not logged.
    EXPECT_TRUE(Rows(QStringLiteral("SELECT ID FROM LOG_SQL WHERE TABLEID = 'HB_USERS'")).Count() == 0);
}

// One statement with the log rows it must add. With Fails set, the statement has to be refused,
// and with an empty Logged it must also leave the log and the table's version as they were.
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
    // The shared server's log already holds other cases' rows, so the first check looks only past
    // this id.
    const qint64 start = LastLogId();
    // A negative id is a temporary one: the row gets a new id, which RETURNING hands back, and the
    // log keeps the -5 as OLD_FINDEX.
    const TResponse inserted = Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (-5, 1) RETURNING ID"));
    ASSERT_TRUE(inserted.Success()) << inserted.Error().toStdString();
    const qint64 id = (*inserted.Json().Find("data"))[0].Find("ID")->AsInt64();
    // Above the rows the scripts put in.
    EXPECT_GT(id, 2);
    EXPECT_EQ(LogSince(start).join(u" | ").toStdString(), QStringLiteral("DEMO_VALUES I %1 -5 -").arg(id).toStdString());
    // A table's version is the id of the newest log row written for it. That is why versions can
    // be used as log positions in the polls and read marks further down.
    EXPECT_EQ(Version(QStringLiteral("DEMO_VALUES")), LastLogId());

    // The steps build on each other and must stay in this order. SameValues repeats what
    // TwoColumns set and so logs nothing, ChangedKey moves the row to %2, Delete removes it there,
    // and PositiveIdKept puts back the row that FailedInsert then collides with. A changed key is
    // logged as a delete and an insert. In FailedUpdate, 100000 is beyond the 32767 a SMALLINT can
    // hold.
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
        // With id 12, %1 becomes 12 and %2 becomes 1012. QString::arg() would not do here, because
        // it fills the lowest marker present: in a text holding only %2, the first value would
        // land there.
        auto fill = [&](QString text) {
            return text.replace(QStringLiteral("%2"), QString::number(id + 1000)).replace(QStringLiteral("%1"), QString::number(id));
        };
        const qint64 before = LastLogId();
        // Kept for the steps that do not touch DEMO_VALUES, after which its version has to be
        // exactly this one.
        const qint64 versionBefore = Version(QStringLiteral("DEMO_VALUES"));
        const TResponse response = Query(fill(step.Sql));
        // Fatal, because later steps rely on the row being in the state this one should have left
        // it in.
        ASSERT_EQ(response.Success(), !step.Fails) << response.Error().toStdString();
        QStringList expected;
        for (const QString &line : step.Logged)
            expected << fill(line);
        EXPECT_EQ(LogSince(before).join(u" | ").toStdString(), expected.join(u" | ").toStdString());
        // The OtherTable step shows why this is needed: it adds a log row for HB_USERS, so the
        // last log id rises while the version of DEMO_VALUES must stay. EveryRowOfAStatement adds
        // two rows, and the version must be the id of the second.
        const bool demoChanged = std::any_of(expected.begin(), expected.end(), [](const QString &line) { return line.startsWith(u"DEMO_VALUES"); });
        EXPECT_EQ(Version(QStringLiteral("DEMO_VALUES")), demoChanged ? LastLogId() : versionBefore);
    }
}

TEST_F(ChangeLogTest, SameTemporaryIdInTwoSessionsGetsTwoIds)
{
    const qint64 start = LastLogId();
    // Both sessions belong to one user and both use -1. A mapping of temporary ids kept by user or
    // by table alone would give the two inserts the same row id or let one of them fail.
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
    // rows is in ascending order and the log in descending order, so the later insert, rows[1],
    // comes first. With ids 20 and 21 the text begins with FINDEX 21 and ends with FINDEX 20, both
    // mapped from -1.
    EXPECT_EQ(Json::Write(mapped),
              QStringLiteral("[{\"FINDEX\":%1,\"OLD_FINDEX\":-1},{\"FINDEX\":%2,\"OLD_FINDEX\":-1}]")
                  .arg(rows[1].Find("ID")->AsInt64())
                  .arg(rows[0].Find("ID")->AsInt64())
                  .toUtf8());
}

TEST_F(ChangeLogTest, LogRowsNameTheTransactionThatWroteThem)
{
    // Noted before the batch, so that the query on LOG_SQL sees the two inserts and nothing older.
    const qint64 start = LastLogId();
    const TResponse response = Client.PostJson(
        "/api/batch",
        BatchBody({QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (-1)"), QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (-2)"),
                   QStringLiteral("SELECT CURRENT_TRANSACTION AS T FROM RDB$DATABASE")}),
        OwnServer().Token);
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    // The third statement runs in the same transaction as the inserts and reports its number,
    // hence results[2]. Asking in a request of its own would give the number of another
    // transaction.
    const qint64 transaction = (*(*response.Json().Find("results"))[2].Find("data"))[0].Find("T")->AsInt64();
    const Json::Value rows = Rows(QStringLiteral("SELECT TRANSACTION_ID FROM LOG_SQL WHERE ID > %1").arg(start));
    // Two inserts make two log rows; the SELECT in the same batch must add none.
    ASSERT_EQ(rows.Count(), 2);
    for (qsizetype i = 0; i < rows.Count(); ++i)
        EXPECT_EQ(rows[i].Find("TRANSACTION_ID")->AsInt64(), transaction);
}


TEST_F(ChangeLogTest, WritersOfOneTableAtOnceBothCommitInLogOrder)
{
    const qint64 start = LastLogId();
    // The first writer holds the table's version row while it waits; the second one meets it,
    // has to wait for it and is run again after it committed.
    TResponse first;
    // The thread uses a client of its own and writes first, which is read only after the join, so
    // the two threads share no object that is being changed.
    std::thread slow([&] {
        const THttpClient client(OwnServer().Server.Port());
        first = client.PostJson("/api/batch",
                                BatchBody({QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-7, 'first')"), Hold(700)}),
                                OwnServer().Token);
    });
    // Gives the slow batch time to do its insert and enter its 700 ms hold. The second writer then
    // starts with about 500 ms of the hold left; with a much longer pause here the two would no
    // longer overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const TResponse second = Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-7, 'second')"), OwnServer().SecondToken);
    // The join has to come before the first ASSERT. A failed ASSERT returns from the test, and
    // destroying a std::thread that is still joinable ends the whole process.
    slow.join();
    ASSERT_TRUE(first.Success()) << first.Error().toStdString();
    ASSERT_TRUE(second.Success()) << second.Error().toStdString();
    // The join on FINDEX finds each log row's text through the id the row got, and the order is
    // that of the log. The first writer's entry must come first although both writers were at work
    // together.
    const Json::Value logged = Rows(QStringLiteral(
        "SELECT d.V_VARCHAR FROM LOG_SQL l JOIN DEMO_VALUES d ON d.ID = l.FINDEX WHERE l.ID > %1 ORDER BY l.ID").arg(start));
    EXPECT_EQ(Json::Write(logged), QByteArray("[{\"V_VARCHAR\":\"first\"},{\"V_VARCHAR\":\"second\"}]"));
    // The writer that had to wait must also leave the version at its own log id. A version still
    // at the first writer's entry would hide the second insert from a client that polls.
    EXPECT_EQ(Version(QStringLiteral("DEMO_VALUES")), LastLogId());
}

// Every writer waiting behind a slow one meets the conflict when it commits, and they take the
// version row in turn: the last of them commits at its n-th attempt, as a busy shop's saves do.
TEST_F(ChangeLogTest, ManyWritersWaitingForOneTableAllCommit)
{
    // The count at the end is taken from here, so only the slow writer and the waiting ones are in
    // it.
    const qint64 start = LastLogId();
    TResponse first;
    // Started alone and given 200 ms, so that it holds the version row before the others arrive;
    // its hold of 1000 ms keeps it there while they queue up.
    std::thread slow([&] {
        const THttpClient client(OwnServer().Server.Port());
        first = client.PostJson("/api/batch",
                                BatchBody({QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-8, 'slow')"), Hold(1000)}),
                                OwnServer().Token);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The last of them takes the row at its seventh attempt.
    constexpr int kWaiting = 7;
    static_assert(kWaiting < DataServer::kWorkerThreads, "each writer on a worker of its own");
    // Sized before the threads start. Each thread writes to an element of its own and the vector
    // never grows meanwhile, so no lock is needed and no reference goes stale.
    std::vector<TResponse> waiting(kWaiting);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWaiting; ++i) {
        // The index is captured by value because the loop changes i while threads are starting.
        // The rest is captured by reference, which holds only because all threads are joined
        // before the test's locals go.
        writers.emplace_back([&, i] {
            const THttpClient client(OwnServer().Server.Port());
            waiting[size_t(i)] = client.PostJson(
                "/api/batch", BatchBody({QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-8, 'waiting %1')").arg(i), Hold(150)}),
                OwnServer().SecondToken);
        });
    }
    // All threads are joined before any ASSERT here too, since leaving the test with a joinable
    // thread would end the process.
    slow.join();
    for (std::thread &writer : writers)
        writer.join();
    ASSERT_TRUE(first.Success()) << first.Error().toStdString();
    for (const TResponse &response : waiting)
        EXPECT_TRUE(response.Success()) << response.Error().toStdString();
    // Seven waiting writers and the slow one make 8 log rows. More than that would mean that an
    // attempt which had to be repeated left its log row behind.
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID FROM LOG_SQL WHERE ID > %1").arg(start)).Count(), kWaiting + 1);
}

// The polls are answered from the server's copy of the log's newest part: each reply is what the
// database gives for the same statement, and a change is in it once its writer has its reply.
TEST_F(ChangeLogTest, APollIsAnsweredAsTheDatabaseAnswersTheSameStatement)
{
    // Returns the rows as JSON text, so that a poll and a query are compared in column order,
    // types and values at once. Without data it returns an empty string, after the failed request
    // has been recorded.
    auto data = [&](const char *endpoint, const QString &sql) {
        const TResponse response = Client.PostJson(endpoint, QueryBody(kFirm, sql), OwnServer().Token);
        EXPECT_TRUE(response.Success()) << endpoint << " " << sql.toStdString() << ": " << response.Error().toStdString();
        const Json::Value body = response.Json();
        const Json::Value *rows = body.IsObject() ? body.Find("data") : nullptr;
        return rows ? Json::Write(*rows).toStdString() : std::string();
    };
    const QString versions = QStringLiteral("SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('DEMO_VALUES')");
    const qint64 start = Version(QStringLiteral("DEMO_VALUES"));
    // Gathers the version before the first change and after each of the three changes. These four
    // positions are where the log is read from at the end.
    std::vector<qint64> seen{start};
    // Filled after the insert, when the row's id is known, and then kept. After the delete the
    // same statement asks for a row that is gone, and the poll has to answer with no rows as the
    // database does.
    QString fetch;
    for (const QString &sql : {QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-9, 'polled')"),
                               QStringLiteral("UPDATE DEMO_VALUES SET V_VARCHAR = 'polled again' WHERE V_VARCHAR = 'polled'"),
                               QStringLiteral("DELETE FROM DEMO_VALUES WHERE V_VARCHAR = 'polled again'")}) {
        // The change comes from the second session and the polls from the first, so a reply that
        // is current only for the session that wrote would fail.
        ASSERT_TRUE(Query(sql, OwnServer().SecondToken).Success()) << sql.toStdString();
        if (fetch.isEmpty()) {
            const Json::Value ids = Rows(QStringLiteral("SELECT ID FROM DEMO_VALUES WHERE V_VARCHAR = 'polled'"));
            ASSERT_EQ(ids.Count(), 1);
            fetch = QStringLiteral("SELECT * FROM DEMO_VALUES WHERE ID IN (%1)").arg(ids[0][0].AsInt64());
        }
        // The row fetched by id as the database holds it now, the second time from what the first read.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(data("/api/poll", fetch), data("/api/query", fetch)) << "after " << sql.toStdString() << ", fetch " << round;
        // Polled right after the writer got its reply, with no pause: the change has to be in the
        // server's copy by then, not at some later refresh.
        const std::string polled = data("/api/poll", versions);
        EXPECT_EQ(polled, data("/api/query", versions)) << sql.toStdString();
        // Equal replies are not enough, as both could be old. The poll must also differ from the
        // reply that would carry the last version seen, say 40 when the change has just made it
        // 41.
        EXPECT_NE(polled, R"([{"TABLE_NAME":"DEMO_VALUES","LAST_VERSION":)" + std::to_string(seen.back()) + "}]")
            << "the poll after " << sql.toStdString() << " does not show it";
        // Read through a plain query, so the next round is compared with the database's version
        // and not with what the poll said.
        seen.push_back(Version(QStringLiteral("DEMO_VALUES")));
    }
    // Past the four positions the log holds 3, 2, 1 and 0 rows for the table, so the comparison
    // covers the whole of this case's log, its parts and an empty reply.
    for (const qint64 since : seen) {
        const QString log = QStringLiteral("SELECT * FROM LOG_SQL WHERE TABLEID = 'DEMO_VALUES' AND ID > %1 ORDER BY ID").arg(since);
        EXPECT_EQ(data("/api/poll", log), data("/api/query", log)) << "past " << since;
    }
    // Pins the number of rows as well, since the loop above would also pass if both endpoints
    // returned nothing.
    EXPECT_EQ(Json::Parse(QByteArray::fromStdString(data("/api/poll", QStringLiteral("SELECT * FROM LOG_SQL WHERE TABLEID = 'DEMO_VALUES' AND ID > %1 ORDER BY ID")
                                               .arg(start)))).Count(), 3);
}

// The polling client's start-up calls: its read of the served marks, the second time from what
// the first read, and its report of the read marks, after which the polls still see every commit.
TEST_F(ChangeLogTest, TheServedMarksAndTheReadMarkReportArePolledAsTheDatabaseAnswersThem)
{
    // Also demands the members mark and epoch beside the rows. The check applies to polls and
    // plain queries alike, since both go through this lambda.
    auto data = [&](const char *endpoint, const QString &sql, const QByteArray &token) {
        const TResponse response = Client.PostJson(endpoint, QueryBody(kFirm, sql), token);
        EXPECT_TRUE(response.Success()) << endpoint << " " << sql.toStdString() << ": " << response.Error().toStdString();
        const Json::Value body = response.Json();
        const Json::Value *rows = body.IsObject() ? body.Find("data") : nullptr;
        EXPECT_TRUE(body.IsObject() && body.Find("mark") && body.Find("epoch")) << sql.toStdString();
        return rows ? Json::Write(*rows).toStdString() : std::string();
    };
    const QString marks = QStringLiteral("SELECT MARK, LOG_POSITION, MARKED_AT FROM SERVED_MARKS ORDER BY ID");
    const QString versions = QStringLiteral("SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('DEMO_VALUES')");
    // The answer by plain query is the reference for all later reads of the marks, from either
    // session and after each commit.
    const std::string held = data("/api/query", marks, OwnServer().Token);
    // An empty list would make the comparisons below pass without showing anything.
    ASSERT_NE(held, "[]");
    // The second session's read comes between two of the first session's, so an answer kept from
    // one session's poll must also be right for the other.
    for (const QByteArray &token : {OwnServer().Token, OwnServer().SecondToken, OwnServer().Token})
        EXPECT_EQ(data("/api/poll", marks, token), held);
    // The same two reports are sent twice under the reader name ws-poll: the first time the reader
    // is new and WAS_KNOWN is false, the second time it is true.
    for (int round = 0; round < 2; ++round) {
        // Read before this round's insert, so it serves both as the mark that is reported and as
        // the old version the later poll must not show.
        const qint64 version = Version(QStringLiteral("DEMO_VALUES"));
        const QString report = QStringLiteral("SELECT 'DEMO_VALUES' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('ws-poll', 'DEMO_VALUES', %1) "
                                              "UNION ALL SELECT 'HB_USERS' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('ws-poll', 'HB_USERS', %2)")
                                   .arg(version)
                                   .arg(Version(QStringLiteral("HB_USERS")));
        // The literals in the report are of type CHAR, and a UNION gives the column the longer
        // length. HB_USERS has 8 characters and DEMO_VALUES 11, so the shorter name comes back
        // with three blanks.
        EXPECT_EQ(data("/api/poll", report, OwnServer().Token),
                  round == 0 ? R"([{"TABLE_NAME":"DEMO_VALUES","WAS_KNOWN":false},{"TABLE_NAME":"HB_USERS   ","WAS_KNOWN":false}])"
                             : R"([{"TABLE_NAME":"DEMO_VALUES","WAS_KNOWN":true},{"TABLE_NAME":"HB_USERS   ","WAS_KNOWN":true}])");
        // Another session's commit right after.
        ASSERT_TRUE(Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-9, 'marked %1')").arg(round),
                          OwnServer().SecondToken)
                        .Success());
        // The report sent through the poll endpoint must not leave the server with an old copy:
        // the commit made after it has to show in the very next poll.
        const std::string polled = data("/api/poll", versions, OwnServer().Token);
        EXPECT_EQ(polled, data("/api/query", versions, OwnServer().Token));
        // Rules out the case where poll and query agree on the version from before the insert.
        EXPECT_NE(polled, R"([{"TABLE_NAME":"DEMO_VALUES","LAST_VERSION":)" + std::to_string(version) + "}]") << "round " << round;
        EXPECT_EQ(data("/api/poll", marks, OwnServer().SecondToken), held);
    }
    EXPECT_EQ(data("/api/query", marks, OwnServer().Token), held);
}

// Name becomes part of the test's name, so it must be unique in the list and made of letters,
// digits or underscores only.
struct TLogWriteCase {
    const char *Name;
    QString Sql;
};

// Takes WithParamInterface and not TestWithParam, because ChangeLogTest already derives from
// testing::Test and a second such base would make the class ambiguous.
class ChangeLogWriteTest : public ChangeLogTest, public ::testing::WithParamInterface<TLogWriteCase> {};

// The account reads the log; only the triggers write it, and only the server prunes it.
TEST_P(ChangeLogWriteTest, IsRefusedToTheAccount)
{
    const qint64 before = LastLogId();
    const TResponse response = Query(GetParam().Sql);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(u"no permission")) << response.Error().toStdString();
    // The error text alone does not prove that nothing was written, so the end of the log is
    // compared as well.
    EXPECT_EQ(LastLogId(), before);
    // Catches the statements aimed at the version table: a version set to 0 gives 0 here, and
    // deleted rows give -1.
    EXPECT_GT(Version(QStringLiteral("HB_USERS")), 0);
}

// The list goes beyond writes. Drawing a value from the log's generator, reading the readers, kept
// replies and server keys, and calling the pruning procedures must all end in the same missing
// permission.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeLogWriteTest,
    ::testing::Values(
        TLogWriteCase{"InsertLogRow", "INSERT INTO LOG_SQL (TABLEID, FINDEX, FTYPE) VALUES ('HB_USERS', 1, 'I')"},
        TLogWriteCase{"UpdateLogRow", "UPDATE LOG_SQL SET FTYPE = 'D'"},
        TLogWriteCase{"DeleteLogRows", "DELETE FROM LOG_SQL"},
        TLogWriteCase{"UpdateVersion", "UPDATE LOG_TABLE_VERSION SET LAST_VERSION = 0"},
        TLogWriteCase{"InsertVersion", "INSERT INTO LOG_TABLE_VERSION (TABLE_NAME, LAST_VERSION) VALUES ('X', 1)"},
        TLogWriteCase{"DeleteVersions", "DELETE FROM LOG_TABLE_VERSION"},
        TLogWriteCase{"TakeLogId", "SELECT NEXT VALUE FOR GEN_LOG_SQL_ID FROM RDB$DATABASE"},
        TLogWriteCase{"ReadReaders", "SELECT * FROM LOG_READERS"},
        TLogWriteCase{"ReadKeptReplies", "SELECT * FROM BATCH_REPLIES"},
        TLogWriteCase{"ReadServerKey", "SELECT * FROM SERVER_KEYS"},
        TLogWriteCase{"PruneLog", "SELECT PRUNED FROM LOG_PRUNE(-1, -1)"},
        TLogWriteCase{"PruneKeptReplies", "SELECT PRUNED FROM BATCH_REPLY_PRUNE(-1)"}),
    [](const auto &info) { return info.param.Name; });

// Client statements may not name them, or a client could answer another user's batch (the
// account itself may not run them either: DatabaseUpkeepTest).
TEST_F(ChangeLogTest, TheKeptRepliesProceduresAreRefusedInClientStatements)
{
    const QString key(64, u'a');
    // The name is tried as a procedure call, as the source of a SELECT, and in lower case inside a
    // subquery, so the refusal may depend neither on the kind of statement nor on case or
    // position.
    for (const QString &sql : {QStringLiteral("EXECUTE PROCEDURE BATCH_REPLY_KEEP('%1', '%1', 'x')").arg(key),
                               QStringLiteral("SELECT * FROM BATCH_REPLY_FIND('%1')").arg(key),
                               QStringLiteral("SELECT 1 FROM RDB$DATABASE WHERE EXISTS (SELECT * FROM batch_reply_find('%1'))").arg(key)}) {
        SCOPED_TRACE(sql.toStdString());
        const TResponse response = Query(sql);
        EXPECT_FALSE(response.Success());
        EXPECT_TRUE(response.Error().contains(u"is the server's own")) << response.Error().toStdString();
    }
    // A batch carries its statements by another endpoint, so the rule is checked there separately;
    // otherwise it would hold for single queries only.
    const TResponse batch = Client.PostJson(
        "/api/batch", BatchBody({QStringLiteral("EXECUTE PROCEDURE BATCH_REPLY_KEEP('%1', '%1', 'x')").arg(key)}), OwnServer().Token);
    EXPECT_TRUE(batch.Error().contains(u"is the server's own")) << batch.Error().toStdString();
}

// Adds a count of rows by text. The cases share one database, so each uses a V_VARCHAR value of
// its own, and a count then tells how often its batch has run.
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
    // The reply holds the id given by RETURNING. A second run would insert a row with another id,
    // so equal texts and a count of 1 together show that the first reply was repeated.
    EXPECT_EQ(again.Text(), first.Text());
    EXPECT_EQ(CountOf(QStringLiteral("once")), 1);

    // The statements are the same and only the id is new, so they must run: it is the id, not the
    // text, that marks a batch as a resend.
    const TResponse other = Client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("save-2")), OwnServer().Token);
    ASSERT_TRUE(other.Success());
    EXPECT_EQ(CountOf(QStringLiteral("once")), 2);
}

// A batch whose reply was lost may have committed: sent again by another user of the login, or
// by a session without a user (which may send no batch at all), it is refused and runs nothing;
// its own user still gets its reply.
TEST_F(RepeatedBatchTest, AResendByAnotherUserIsRefusedAndRunsNothing)
{
    const QStringList statements{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'owned')")};
    const TResponse first = Client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("save-owned")), OwnServer().Token);
    ASSERT_TRUE(first.Success()) << first.Error().toStdString();
    // Each session is paired with the refusal it must get: another user is told that the batch is
    // not theirs, while a login without a user is stopped because no user is logged in.
    const std::pair<QByteArray, const char16_t *> resends[] = {
        {UserToken(Client, kFirm, kManager), u"belongs to a batch of another user"},
        {LoginToken(Client, kFirm), u"a user must log in first"}};
    for (const auto &[token, refusal] : resends) {
        const TResponse again = Client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("save-owned")), token);
        EXPECT_FALSE(again.Success());
        EXPECT_TRUE(again.Error().contains(refusal)) << again.Error().toStdString();
    }
    // Counted after both refusals: still the one row of the first run.
    EXPECT_EQ(CountOf(QStringLiteral("owned")), 1);
    // The refused resends must not have used up or replaced the kept reply. Another session of the
    // owner still receives the first text unchanged.
    EXPECT_EQ(Client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("save-owned")), OwnServer().SecondToken).Text(),
              first.Text());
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
    // The good insert stands before the one that fails, so a count of 0 shows that the batch was
    // rolled back as a whole and not merely stopped.
    const QStringList statements{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'retried')"),
                                 QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (777)")};
    // Positive ids are kept as given, so this row makes the batch's second insert collide on the
    // key.
    ASSERT_TRUE(Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (777)")).Success());
    EXPECT_FALSE(Client.PostJson("/api/batch", BatchBody(statements, id), OwnServer().Token).Success());
    EXPECT_EQ(CountOf(QStringLiteral("retried")), 0);
    ASSERT_TRUE(Query(QStringLiteral("DELETE FROM DEMO_VALUES WHERE ID = 777")).Success());
    // The same id and statements must now run. Had the failure been kept like a successful reply,
    // this would return the old error.
    EXPECT_TRUE(Client.PostJson("/api/batch", BatchBody(statements, id), OwnServer().Token).Success());
    EXPECT_EQ(CountOf(QStringLiteral("retried")), 1);
}

struct TBatchIdCase {
    const char *Name;
    // Raw JSON, with the quotes where it is a string, so that a case can also send a number. It is
    // pasted into the body as it stands.
    QByteArray BatchId;
    const char *ErrorPart;
};

class BatchIdRefusalTest : public RepeatedBatchTest, public ::testing::WithParamInterface<TBatchIdCase> {};

TEST_P(BatchIdRefusalTest, IsRefusedAndRunsNothing)
{
    // Sent anew for each case of the suite. Once the id is known, this is a resend with the same
    // statements and must still succeed, so the cases do not depend on which of them runs first.
    const QStringList kept{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'kept')")};
    ASSERT_TRUE(Client.PostJson("/api/batch", BatchBody(kept, QStringLiteral("save-kept")), OwnServer().Token).Success());
    const qint64 before = CountOf(QStringLiteral("refused"));
    // Put together by hand because BatchBody takes the id as a QString and so could not send the
    // number 7.
    const QByteArray body = "{\"db\":\"0001\",\"statements\":[\"INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'refused')\"],"
                            "\"batchId\":" + GetParam().BatchId + "}";
    const TResponse response = Client.Post("/api/batch", body, OwnServer().Token);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
    // Compared with the count taken before, so the check holds for each case by itself.
    EXPECT_EQ(CountOf(QStringLiteral("refused")), before);
}

// Covers an id already kept for other statements, both ends of the allowed length (0 characters,
// and 201 where 200 is the limit) and a value of the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchIdRefusalTest,
    ::testing::Values(TBatchIdCase{"KeptForOtherStatements", "\"save-kept\"", "already used for other statements"},
                      TBatchIdCase{"Empty", "\"\"", "1 to 200 characters"},
                      TBatchIdCase{"TooLong", "\"" + QByteArray(201, 'x') + "\"", "1 to 200 characters"},
                      TBatchIdCase{"NotAString", "7", "must be a string"}),
    [](const auto &info) { return info.param.Name; });

// The batch memory and the log's pruning over databases of the test's own, reached directly.
class DatabaseUpkeepTest : public TOwnDatabasesTest {
protected:
    // Runs with User's context through Execute, as a client's statement would; server-side work in
    // these tests goes through Maintain instead.
    Json::Value Rows(const QString &sql) const { return Firm->Execute(sql, nullptr, User).Rows; }

    // Returns the id of the log row the insert has just made. That is also the table's new
    // version, so the tests can use it as a read mark. It relies on nothing else writing to the
    // log meanwhile.
    qint64 Insert(const QString &table) const
    {
        Rows(QStringLiteral("INSERT INTO %1 (ID, NAME) VALUES (-1, 'x')").arg(table));
        return Rows(QStringLiteral("SELECT MAX(ID) AS N FROM LOG_SQL"))[0].Find("N")->AsInt64();
    }

    bool Mark(const QString &reader, const QString &table, qint64 version) const { return MarkAs(User, reader, table, version); }

    // Selecting from LOG_READ_MARK is itself the report: it records how far this session of the
    // reader has read the table. The result says whether the log was being held for it; false
    // tells a client that it may have missed changes.
    bool MarkAs(const DataServer::TUserContext &session, const QString &reader, const QString &table, qint64 version) const
    {
        // arg(reader, table) fills %1 and %2 in one step, so a percent sign in a name is not taken
        // for a marker; the version then goes into %3.
        return Firm->Execute(QStringLiteral("SELECT WAS_KNOWN FROM LOG_READ_MARK('%1', '%2', %3)").arg(reader, table).arg(version),
                             nullptr, session)
            .Rows[0]
            .Find("WAS_KNOWN")
            ->AsBool();
    }

    QList<qint64> LogIds() const
    {
        QList<qint64> ids;
        const Json::Value rows = Rows(QStringLiteral("SELECT ID FROM LOG_SQL ORDER BY ID"));
        for (qsizetype i = 0; i < rows.Count(); ++i)
            ids << rows[i].Find("ID")->AsInt64();
        return ids;
    }
};

// A grace of -1 s makes every row old enough.
TEST_F(DatabaseUpkeepTest, PruningKeepsEveryLogRowALiveReaderHasNotRead)
{
    // Three log rows for one table and one for another, in rising order, so that a, b and c can
    // serve as marks at different depths.
    const qint64 a = Insert(QStringLiteral("DEMO_ITEMS_1"));
    const qint64 b = Insert(QStringLiteral("DEMO_ITEMS_1"));
    const qint64 c = Insert(QStringLiteral("DEMO_ITEMS_1"));
    const qint64 d = Insert(QStringLiteral("DEMO_ITEMS_2"));
    // The table is named in lower case on purpose. If this mark were not counted for DEMO_ITEMS_1,
    // nothing would hold c when the log is pruned below.
    EXPECT_FALSE(Mark(QStringLiteral("r1"), QStringLiteral("demo_items_1"), b));
    EXPECT_FALSE(Mark(QStringLiteral("r2"), QStringLiteral("DEMO_ITEMS_1"), c));
    EXPECT_TRUE(Mark(QStringLiteral("r2"), QStringLiteral("DEMO_ITEMS_1"), c));
    // A polling client reports all its tables in one query.
    const Json::Value both = Rows(QStringLiteral(
        "SELECT 'DEMO_ITEMS_1' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r3', 'DEMO_ITEMS_1', %1) UNION ALL "
        "SELECT 'DEMO_ITEMS_2' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('r3', 'DEMO_ITEMS_2', %2)").arg(c).arg(d));
    EXPECT_EQ(Json::Write(both), QByteArray(R"([{"TABLE_NAME":"DEMO_ITEMS_1","WAS_KNOWN":false},{"TABLE_NAME":"DEMO_ITEMS_2","WAS_KNOWN":false}])"));
    ASSERT_EQ(LogIds(), (QList<qint64>{a, b, c, d}));

    // Young rows stay whatever was read.
    EXPECT_EQ(DataServer::PruneChangeLog(*Firm, 3600, 3600), 0);
    // r1 has not read c; nobody reads DEMO_ITEMS_2.
    EXPECT_EQ(DataServer::PruneChangeLog(*Firm, -1, 3600), 3);
    // The lowest mark on a table decides. On DEMO_ITEMS_1 r1 stands at b, and r2 and r3 at c, so a
    // and b go and c stays. The only mark on DEMO_ITEMS_2 is r3's at d, so d goes too: three rows
    // in all.
    EXPECT_EQ(LogIds(), (QList<qint64>{c}));
    // A reader that did not report within the lifetime is forgotten, and told so when it reports.
    EXPECT_EQ(DataServer::PruneChangeLog(*Firm, -1, -1), 1);
    // With a reader lifetime of -1 s no mark counts any longer, so the last row, c, has nothing to
    // hold it.
    EXPECT_TRUE(LogIds().isEmpty());
    // r1 was known before the pruning. The false tells it that the log was not held meanwhile,
    // although the version it reports is still the newest.
    EXPECT_FALSE(Mark(QStringLiteral("r1"), QStringLiteral("DEMO_ITEMS_1"), c));
    // The versions stay where they were.
    EXPECT_EQ(Rows(QStringLiteral("SELECT LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME = 'DEMO_ITEMS_1'"))[0]
                  .Find("LAST_VERSION")
                  ->AsInt64(),
              c);
}

// Two sessions of one user report for the same reader: the one that read further moves only its
// own mark, so pruning keeps what the other has not read. A session's first report is known while
// an earlier session's mark holds the log (logging in again reloads nothing).
TEST_F(DatabaseUpkeepTest, AnotherSessionOfTheReaderNeverMakesItMissChanges)
{
    const qint64 a = Insert(QStringLiteral("DEMO_ITEMS_3"));
    const qint64 b = Insert(QStringLiteral("DEMO_ITEMS_3"));
    const qint64 c = Insert(QStringLiteral("DEMO_ITEMS_3"));
    // A copy of User with another session key: the same user and the same reader, but a mark of
    // its own.
    DataServer::TUserContext other = User;
    other.SessionKey = QString(32, u'2');
    const QString table = QStringLiteral("DEMO_ITEMS_3");
    EXPECT_FALSE(Mark(QStringLiteral("r"), table, a));
    // True on this session's first report, because the first session's mark at a has held
    // everything after a, and this one claims to have read up to c.
    EXPECT_TRUE(MarkAs(other, QStringLiteral("r"), table, c));
    EXPECT_TRUE(MarkAs(other, QStringLiteral("r"), table, c));
    // The marks are now a and c, and only the row up to the lower one goes. With a single mark per
    // reader, c would have replaced a, and b would be lost to the first session.
    EXPECT_EQ(DataServer::PruneChangeLog(*Firm, -1, 3600), 1);
    EXPECT_EQ(LogIds(), (QList<qint64>{b, c}));
    EXPECT_TRUE(Mark(QStringLiteral("r"), table, b));
    // A session that claims less than any mark holds was not held for.
    DataServer::TUserContext third = User;
    third.SessionKey = QString(32, u'3');
    // The marks stand at b and c and row a has been pruned, so a session that has read only up to
    // a gets false and not a promise that nothing is missing.
    EXPECT_FALSE(MarkAs(third, QStringLiteral("r"), table, a));
    // Forgotten, the reader is told so by the first report of any of its sessions.
    EXPECT_EQ(DataServer::PruneChangeLog(*Firm, -1, -1), 2);
    // c is the mark this session held before, but the pruning with a lifetime of -1 s has dropped
    // it together with the reader.
    EXPECT_FALSE(MarkAs(other, QStringLiteral("r"), table, c));
}

TEST_F(DatabaseUpkeepTest, AReplyIsKeptExactlyWhenItsBatchCommits)
{
    using DataServer::TBatchTransaction;
    using DataServer::TQueryResult;
    const QString key = DataServer::KeptReplyKey(QStringLiteral("db0001"), QStringLiteral("batch-1"));
    const QString owner = DataServer::ReplyOwnerKey(QStringLiteral("db0001"), User.UserId);
    DataServer::THttpResponse reply;
    reply.Body = R"({"success":true,"results":[]})";
    // Builds the callback that ExecuteBatch is given. AKey is copied into the inner lambda because
    // the outer call has returned by the time it runs; owner and reply may be references, since
    // they live as long as the test.
    auto keep = [&](const QString &AKey) {
        return [&, AKey](TBatchTransaction &transaction, std::vector<TQueryResult> &) {
            DataServer::KeepReply(*Firm, transaction, AKey, owner, "fingerprint", reply);
        };
    };
    // The callback receives the batch's own transaction, so the kept reply is stored with the rows
    // and is committed or rolled back along with them.
    Firm->ExecuteBatch({QStringLiteral("INSERT INTO DEMO_ITEMS_1 (ID, NAME) VALUES (-1, 'kept')")}, User, keep(key));
    const std::optional<DataServer::TKeptReply> kept = DataServer::FindKeptReply(*Firm, key);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->Fingerprint, QByteArray("fingerprint"));
    EXPECT_EQ(kept->Response.Body, reply.Body);

    // A batch that fails keeps nothing, its reply as little as its rows.
    const QString failedKey = DataServer::KeptReplyKey(QStringLiteral("db0001"), QStringLiteral("batch-2"));
    EXPECT_THROW(Firm->ExecuteBatch({QStringLiteral("INSERT INTO DEMO_ITEMS_1 (ID, NAME) VALUES (-1, 'gone')"),
                                     QStringLiteral("INSERT INTO DEMO_ITEMS_1 (ID, QTY) VALUES (-2, 'many')")},
                                    User, keep(failedKey)),
                 DataServer::EBatchStatementError);
    // Nothing may be found for the failed batch; a reply left behind would later be given out for
    // rows that do not exist.
    EXPECT_FALSE(DataServer::FindKeptReply(*Firm, failedKey).has_value());
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) AS N FROM DEMO_ITEMS_1 WHERE NAME = 'gone'"))[0].Find("N")->AsInt64(), 0);

    // Each owner keeps its newest replies: a new one makes room among its owner's own only.
    auto keepFor = [&](const QString &AKey, const QString &AOwner) {
        // The last parameter is how many replies the owner may keep. With 1, each new reply pushes
        // out the owner's previous one.
        Json::Value params = JsonArray({AKey, AOwner, QStringLiteral("f"), QStringLiteral("cmVwbHk="), 1});
        Firm->Maintain(QStringLiteral("EXECUTE PROCEDURE BATCH_REPLY_KEEP(?, ?, ?, ?, ?)"), &params);
    };
    // b1 is stored before the two replies of the busy owner, so if room were made by age alone, b1
    // would go before a1.
    keepFor(QStringLiteral("b1"), QStringLiteral("other owner"));
    keepFor(QStringLiteral("a1"), QStringLiteral("busy owner"));
    keepFor(QStringLiteral("a2"), QStringLiteral("busy owner"));
    EXPECT_TRUE(DataServer::FindKeptReply(*Firm, key).has_value());
    EXPECT_TRUE(Rows(QStringLiteral("SELECT 1 FROM RDB$DATABASE")).Count() == 1);
    // Read through Maintain, because the account itself has no permission on BATCH_REPLIES. TRIM
    // removes the blanks of a padded key, which would spoil the comparison.
    const Json::Value rows = Firm->Maintain(QStringLiteral("SELECT TRIM(BATCH_KEY) AS K FROM BATCH_REPLIES"), nullptr).Rows;
    QStringList keys;
    for (qsizetype i = 0; i < rows.Count(); ++i)
        keys << rows[i].Find("K")->AsString();
    keys.sort();
    // a2 has replaced a1, while b1 and the first batch's reply stay because they belong to other
    // owners.
    QStringList expected{QStringLiteral("a2"), QStringLiteral("b1"), key};
    expected.sort();
    EXPECT_EQ(keys, expected);

    // Pruned to the last seconds.
    EXPECT_EQ(DataServer::PruneKeptReplies(*Firm), 0);
    // An age of -1 s makes each remaining reply old enough, and the result is the number removed:
    // the three keys just listed.
    EXPECT_EQ(Firm->Maintain(QStringLiteral("SELECT PRUNED FROM BATCH_REPLY_PRUNE(-1)"), nullptr).Rows[0].Find("PRUNED")->AsInt64(), 3);
}

// The account keeps no reply of its own accord, whatever the statement's text: it may not run
// the keeping procedure, and the inbox takes a reply only with the running server's key.
TEST_F(DatabaseUpkeepTest, TheAccountCannotPlantAKeptReply)
{
    const QString key = DataServer::KeptReplyKey(QStringLiteral("db0001"), QStringLiteral("planted"));
    const QString fingerprint = QString::fromLatin1(DataServer::OwnedFingerprint(User.UserId, QByteArray(24, 'p')).toHex());
    const QString forged = QString::fromLatin1(qCompress(QByteArray(R"({"success":true,"results":[]})")).toBase64());
    Json::Value keep = JsonArray({key, QStringLiteral("me"), fingerprint, forged, 1000});
    // try and catch are used so that the message can be checked. The ADD_FAILURE line is reached
    // only if the statement went through.
    try {
        Firm->Execute(QStringLiteral("EXECUTE PROCEDURE BATCH_REPLY_KEEP(?, ?, ?, ?, ?)"), &keep, User);
        ADD_FAILURE() << "the account ran BATCH_REPLY_KEEP";
    } catch (const DataServer::EStatementError &e) {
        EXPECT_TRUE(e.Message().contains(u"no permission", Qt::CaseInsensitive)) << e.Message().toStdString();
    }
    // One round sends a key that is not the server's, the other sends null. In SQL a comparison
    // with null is neither true nor false, so a missing key has to be refused as firmly as a wrong
    // one.
    for (const QString &serverKey : {QString(64, u'0'), QString()}) {
        SCOPED_TRACE(serverKey.toStdString());
        Json::Value params = JsonArray({serverKey.isEmpty() ? Json::Value() : Json::Value(serverKey), key,
                                        QStringLiteral("me"), fingerprint, forged, 1000});
        try {
            Firm->Execute(QStringLiteral("INSERT INTO BATCH_REPLY_INBOX (SERVER_KEY, BATCH_KEY, OWNER_KEY, FINGERPRINT, REPLY, "
                                         "KEEP_COUNT) VALUES (?, ?, ?, ?, ?, ?)"),
                          &params, User);
            ADD_FAILURE() << "the inbox took a reply without the server's key";
        } catch (const DataServer::EStatementError &e) {
            // The message is the inbox's own and not one about permissions: the account may insert
            // here, so it is the check of the key that has to stop the row.
            EXPECT_TRUE(e.Message().contains(u"только сервер данных")) << e.Message().toStdString();
        }
    }
    // Looks at the result as well as at the errors: after all three attempts there must be no
    // reply under this key.
    EXPECT_FALSE(DataServer::FindKeptReply(*Firm, key).has_value());
    // Reads the granted rights themselves, so that a right given to the account by mistake is
    // found even if no statement above would have used it.
    for (const char *object : {"BATCH_REPLY_KEEP", "BATCH_REPLY_FIND", "SERVER_KEYS"}) {
        SCOPED_TRACE(object);
        Json::Value name = JsonArray({QString::fromLatin1(object)});
        EXPECT_EQ(Firm->Maintain(QStringLiteral("SELECT COUNT(*) AS N FROM RDB$USER_PRIVILEGES "
                                                "WHERE RDB$RELATION_NAME = ? AND RDB$USER = 'DB0001'"),
                                 &name)
                      .Rows[0].Find("N")->AsInt64(),
                  0);
    }
    // Insert is the one right the account may hold on the inbox. Comparing the whole list makes
    // any further right, such as reading it, fail the test.
    Json::Value inbox = JsonArray({QStringLiteral("BATCH_REPLY_INBOX")});
    EXPECT_EQ(Json::Write(Firm->Maintain(QStringLiteral("SELECT TRIM(RDB$PRIVILEGE) AS P FROM RDB$USER_PRIVILEGES "
                                                        "WHERE RDB$RELATION_NAME = ? AND RDB$USER = 'DB0001'"),
                                         &inbox)
                              .Rows),
              QByteArray(R"([{"P":"I"}])"));
}

TEST(BatchMemoryRestart, ARepeatAfterARestartIsAnsweredFromTheDatabase)
{
    SharedServer();
    // Declared before both servers, so that it outlives them: the second server has to find the
    // files the first one wrote.
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(FillFromTemplate(folder.path(), error)) << error.toStdString();
    const QStringList statements{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'durable') RETURNING ID")};
    // The first statement is valid by itself and the second overflows a SMALLINT. Counted from 0
    // the second is number 1, which is the "[1]" expected in the error below.
    const QStringList failing{QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, 'not kept')"),
                              QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_SMALLINT) VALUES (-2, 100000)")};
    // Declared outside the inner block, because the reply is compared after the first server has
    // gone.
    TResponse first;
    {
        // The block ends this server's life before another one opens the same databases. Whatever
        // it held in memory goes with it.
        TServerThread server;
        ASSERT_TRUE(server.Start(TestOptions(folder.path()), error)) << error.toStdString();
        const THttpClient client(server.Port());
        const QByteArray token = UserToken(client, kFirm);
        first = client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("durable")), token);
        ASSERT_TRUE(first.Success()) << first.Error().toStdString();
        EXPECT_FALSE(client.PostJson("/api/batch", BatchBody(failing, QStringLiteral("failing")), token).Success());
    }
    TServerThread server;
    ASSERT_TRUE(server.Start(TestOptions(folder.path()), error)) << error.toStdString();
    const THttpClient client(server.Port());
    const QByteArray token = UserToken(client, kFirm);
    const TResponse again = client.PostJson("/api/batch", BatchBody(statements, QStringLiteral("durable")), token);
    // The second server has never run this batch, so an equal text, with the same returned id, can
    // only come from what was stored in the database.
    EXPECT_EQ(again.Text(), first.Text());
    // Sends only the valid first statement under the used id. It would succeed if it were run, so
    // the error shows that the statements are checked against the id after a restart too.
    const TResponse other = client.PostJson("/api/batch", BatchBody(failing.mid(0, 1), QStringLiteral("durable")), token);
    EXPECT_TRUE(other.Error().contains(u"already used for other statements")) << other.Error().toStdString();
    // The failed batch left nothing behind and runs (and fails) again.
    EXPECT_TRUE(client.PostJson("/api/batch", BatchBody(failing, QStringLiteral("failing")), token).Error().contains(u"[1]"));
    const TResponse count = client.PostJson(
        "/api/query", QueryBody(kFirm, QStringLiteral("SELECT COUNT(*) AS N FROM DEMO_VALUES WHERE V_VARCHAR IN ('durable', 'not kept')")),
        token);
    // One row in total: 'durable' from its single run, and no 'not kept' from the batch that
    // failed twice or from the refused reuse of the id.
    EXPECT_EQ((*count.Json().Find("data"))[0].Find("N")->AsInt64(), 1);
}

} // namespace
} // namespace DataServerTests
