#include "Platform/DataServer/DataServer.ChangeFeed.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace {

using DataServer::TChangeFeed;

// The committed change log as the feed's reader sees it: each table's version and the log rows.
struct TFakeLog {
    std::map<QString, qint64> Versions;
    std::vector<Json::Value> Rows;
    qint64 NextId = 100;
    int FailuresLeft = 0;

    // Log rows of a table, of one record when given, else each of its own.
    void Commit(const QString &table, int rows = 1, qint64 record = 0)
    {
        for (int i = 0; i < rows; ++i) {
            const qint64 id = ++NextId;
            Json::Value row = Json::Value::Object();
            row.Add("ID", id);
            row.Add("TABLEID", table);
            row.Add("FINDEX", record > 0 ? record : id * 10);
            row.Add("FTYPE", "U");
            row.Add("SQLS", "NAME,PRICE");
            row.Add("DATI", "2026-12-18 09:30:00");
            Rows.push_back(row);
            Versions[table] = id;
        }
    }

    Json::Value Read(const QString &sql, const Json::Value *params)
    {
        if (FailuresLeft > 0) {
            --FailuresLeft;
            throw Rtl::Exception(QStringLiteral("lock time-out on wait transaction"));
        }
        Json::Value result = Json::Value::Array();
        if (!sql.contains(u"LOG_")) {
            // The feed reading ahead the rows just logged.
            if (!RowRead)
                throw Rtl::Exception(QStringLiteral("no permission"));
            ++RowReads;
            return RowRead(sql);
        }
        if (sql.contains(u"LOG_TABLE_VERSION")) {
            for (const auto &[name, version] : Versions) {
                Json::Value row = Json::Value::Object();
                row.Add("TABLE_NAME", name);
                row.Add("LAST_VERSION", version);
                result.Add(row);
            }
            return result;
        }
        // (TABLEID = ? AND ID > ?) OR ...: the parameters in pairs.
        EXPECT_TRUE(params && params->Count() % 2 == 0) << sql.toStdString();
        for (const Json::Value &row : Rows)
            for (qsizetype i = 0; params && i + 1 < params->Count(); i += 2)
                if (row.Find("TABLEID")->AsString() == params->At(i).AsString() && row.Find("ID")->AsInt64() > params->At(i + 1).AsInt64()) {
                    if (result.Count() < 5000)
                        result.Add(row);
                    break;
                }
        return result;
    }

    // What the database gives for a read of rows by id; none: the read fails.
    std::function<Json::Value(const QString &)> RowRead;
    int RowReads = 0;

    TChangeFeed::TReader Reader()
    {
        return [this](const QString &sql, const Json::Value *params) { return Read(sql, params); };
    }

    // What the database answers to the client's log statement.
    QByteArray LogPast(const QString &table, qint64 since) const
    {
        Json::Value result = Json::Value::Array();
        for (const Json::Value &row : Rows)
            if (row.Find("TABLEID")->AsString() == table && row.Find("ID")->AsInt64() > since)
                result.Add(row);
        return Json::Write(result);
    }
};

QString LogStatement(const QString &table, qint64 since)
{
    return QStringLiteral("SELECT * FROM LOG_SQL WHERE TABLEID = '%1' AND ID > %2 ORDER BY ID").arg(table).arg(since);
}

QByteArray Text(const std::optional<DataServer::TFeedRows> &rows) { return rows ? rows->Text : QByteArray("(database)"); }

// One user's call of the feed: how many reads of the database it made, and what it answered.
struct TReadStep {
    qint64 User;
    int Reads;
    QByteArray Rows;
};

// Each step's call with the reads it made counted in reads.
void ExpectSteps(const char *step, const std::vector<TReadStep> &steps, const int &reads,
                 const std::function<std::optional<DataServer::TFeedRows>(qint64 user)> &call)
{
    for (const TReadStep &one : steps) {
        const int readsBefore = reads;
        const std::optional<DataServer::TFeedRows> rows = call(one.User);
        EXPECT_EQ(Text(rows), one.Rows) << step << ", user " << one.User;
        EXPECT_EQ(rows ? rows->Count : -1, qint64(one.Rows.count('{'))) << step << ", user " << one.User;
        EXPECT_EQ(reads - readsBefore, one.Reads) << step << ", user " << one.User;
    }
}

class ChangeFeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log.Versions = {{QStringLiteral("WO_ORDERS"), 40}, {QStringLiteral("WO_PRODUCTION"), 55}};
    }

    TFakeLog Log;
};

TEST_F(ChangeFeedTest, AnswersThePollsAsTheCommittedLogStandsAfterEachCommit)
{
    TChangeFeed feed(Log.Reader());
    feed.NoteCommitted();
    const QString versions = QStringLiteral(
        "SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('WO_ORDERS','WO_PRODUCTION','WO_PAYMENTS')");
    EXPECT_EQ(Text(feed.Answer(versions)),
              QByteArray(R"([{"TABLE_NAME":"WO_ORDERS","LAST_VERSION":40},{"TABLE_NAME":"WO_PRODUCTION","LAST_VERSION":55}])"));

    // Two saves, their rows of the two tables interleaved as one transaction after another writes them.
    Log.Commit(QStringLiteral("WO_ORDERS"));
    Log.Commit(QStringLiteral("WO_PRODUCTION"), 3);
    feed.NoteCommitted();
    Log.Commit(QStringLiteral("WO_ORDERS"));
    feed.NoteCommitted();
    EXPECT_EQ(Text(feed.Answer(versions)),
              QByteArray(R"([{"TABLE_NAME":"WO_ORDERS","LAST_VERSION":105},{"TABLE_NAME":"WO_PRODUCTION","LAST_VERSION":104}])"));

    struct TCase {
        QString Table;
        qint64 Since;
    };
    for (const TCase &poll : {TCase{QStringLiteral("WO_ORDERS"), 40}, TCase{QStringLiteral("WO_ORDERS"), 101},
                              TCase{QStringLiteral("WO_ORDERS"), 105}, TCase{QStringLiteral("WO_PRODUCTION"), 55},
                              TCase{QStringLiteral("WO_PRODUCTION"), 103}}) {
        const std::optional<DataServer::TFeedRows> answer = feed.Answer(LogStatement(poll.Table, poll.Since));
        ASSERT_TRUE(answer) << poll.Table.toStdString() << " past " << poll.Since;
        EXPECT_EQ(answer->Text, Log.LogPast(poll.Table, poll.Since)) << poll.Table.toStdString() << " past " << poll.Since;
        EXPECT_EQ(answer->Count, Json::Parse(answer->Text).Count());
    }
    // From before the copy began, and of a table without a log, the database answers.
    EXPECT_FALSE(feed.Answer(LogStatement(QStringLiteral("WO_ORDERS"), 39)));
    EXPECT_FALSE(feed.Answer(LogStatement(QStringLiteral("WO_PAYMENTS"), 0)));
}

TEST_F(ChangeFeedTest, OnlyThePollingClientsTwoStatementsAreAnswered)
{
    TChangeFeed feed(Log.Reader());
    feed.NoteCommitted();
    const char *answered[] = {
        "select * from log_sql where tableid = 'WO_ORDERS' and id > 40 order by id",
        "SELECT *\n  FROM LOG_SQL WHERE TABLEID='WO_ORDERS' AND ID>40 ORDER BY ID;",
        "SELECT TABLE_NAME,LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ( 'WO_ORDERS' )",
    };
    for (const char *sql : answered)
        EXPECT_TRUE(feed.Answer(QString::fromUtf8(sql))) << sql;
    const char *refused[] = {
        "SELECT * FROM LOG_SQL WHERE TABLEID = 'WO_ORDERS' AND ID > 40 OR 1 = 1 ORDER BY ID",
        "SELECT * FROM LOG_SQL WHERE TABLEID = 'WO_ORDERS' AND ID > 40 ORDER BY ID DESC",
        "SELECT * FROM LOG_SQL WHERE TABLEID = 'WO''ORDERS' AND ID > 40 ORDER BY ID",
        "SELECT * FROM LOG_SQL WHERE TABLEID = 'wo_orders' AND ID > 40 ORDER BY ID",
        "SELECT * FROM LOG_SQL WHERE TABLEID = 'WO_ORDERS' AND ID > ? ORDER BY ID",
        "SELECT * FROM LOG_SQL WHERE TABLEID = 'WO_ORDERS' AND ID > 40 ORDER BY ID; DELETE FROM LOG_SQL",
        "SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION",
        "SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN (SELECT NAME FROM HB_USERS)",
        "SELECT * FROM WO_ORDERS WHERE ID IN (1,2,3)",
    };
    for (const char *sql : refused)
        EXPECT_FALSE(feed.Answer(QString::fromUtf8(sql))) << sql;
}

TEST_F(ChangeFeedTest, AFailedRefreshSendsThePollsToTheDatabaseUntilOneSucceeds)
{
    TChangeFeed feed(Log.Reader());
    feed.NoteCommitted();
    Log.Commit(QStringLiteral("WO_ORDERS"));
    Log.FailuresLeft = 1;
    feed.NoteCommitted();
    EXPECT_FALSE(feed.Answer(LogStatement(QStringLiteral("WO_ORDERS"), 40)));
    EXPECT_FALSE(feed.Answer(QStringLiteral("SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('WO_ORDERS')")));

    Log.Commit(QStringLiteral("WO_ORDERS"));
    feed.NoteCommitted();
    EXPECT_EQ(Text(feed.Answer(LogStatement(QStringLiteral("WO_ORDERS"), 40))), Log.LogPast(QStringLiteral("WO_ORDERS"), 40));
}

TEST_F(ChangeFeedTest, ATableFurtherAheadThanTheCopyHoldsIsAnsweredOnlyFromWhereTheCopyStarts)
{
    TChangeFeed feed(Log.Reader(), 2);
    feed.NoteCommitted();
    Log.Commit(QStringLiteral("WO_ORDERS"), 3);
    feed.NoteCommitted();
    EXPECT_FALSE(feed.Answer(LogStatement(QStringLiteral("WO_ORDERS"), 40)));
    EXPECT_FALSE(feed.Answer(LogStatement(QStringLiteral("WO_ORDERS"), 100)));
    EXPECT_EQ(Text(feed.Answer(LogStatement(QStringLiteral("WO_ORDERS"), 101))), Log.LogPast(QStringLiteral("WO_ORDERS"), 101));

    // More than one read brings: the copy starts again at the table's version.
    Log.Commit(QStringLiteral("WO_PRODUCTION"), 6000);
    feed.NoteCommitted();
    const qint64 version = Log.Versions[QStringLiteral("WO_PRODUCTION")];
    EXPECT_FALSE(feed.Answer(LogStatement(QStringLiteral("WO_PRODUCTION"), version - 1)));
    EXPECT_EQ(Text(feed.Answer(LogStatement(QStringLiteral("WO_PRODUCTION"), version))), QByteArray("[]"));
    EXPECT_EQ(Text(feed.Answer(QStringLiteral("SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('WO_PRODUCTION')"))),
              QByteArray(R"([{"TABLE_NAME":"WO_PRODUCTION","LAST_VERSION":)") + QByteArray::number(version) + "}]");
}

// Rows fetched by id are served from what an earlier fetch read, to users whose own read of the
// table succeeded, until a log row of them is read; a row changed while it was read is not kept.
TEST_F(ChangeFeedTest, RowsFetchedByIdAreReadAgainOnlyAfterTheirLogMoves)
{
    TChangeFeed feed(Log.Reader());
    feed.NoteCommitted();
    std::map<qint64, QString> names{{1, QStringLiteral("Визитки")}, {2, QStringLiteral("Буклеты")}};
    int reads = 0;
    std::function<void()> duringRead;
    std::vector<QString> statements;
    const auto rowsOf = [&](const QString &sql) {
        Json::Value rows = Json::Value::Array();
        for (const auto &[id, name] : names) {
            if (!sql.contains(QStringLiteral("(%1").arg(id)) && !sql.contains(QStringLiteral(",%1").arg(id)))
                continue;
            Json::Value row = Json::Value::Object();
            row.Add("ID", id);
            row.Add("NAME", name);
            rows.Add(row);
        }
        return rows;
    };
    const TChangeFeed::TRowRead read = [&](const QString &sql) {
        ++reads;
        statements.push_back(sql);
        Json::Value rows = rowsOf(sql);
        if (duringRead)
            std::exchange(duringRead, {})();
        return rows;
    };
    const QString fetch = QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID IN (1,2)");
    const QByteArray before(R"([{"ID":1,"NAME":"Визитки"},{"ID":2,"NAME":"Буклеты"}])");
    const auto expect = [&](const char *step, const std::vector<TReadStep> &steps) {
        ExpectSteps(step, steps, reads, [&](qint64 user) { return feed.Rows(fetch, user, read); });
    };
    expect("first fetches", {{7, 1, before}, {7, 0, before}, {8, 1, before}, {8, 0, before}});
    // Without a read: the same rows to those users only.
    EXPECT_EQ(Text(feed.KeptRows(fetch, 7)), before);
    EXPECT_FALSE(feed.KeptRows(fetch, 9));

    // A row whose log moves is read again once, by the feed, as soon as its log row is read.
    names[2] = QStringLiteral("Листовки");
    Log.RowRead = rowsOf;
    Log.Commit(QStringLiteral("WO_ORDERS"), 1, 2);
    feed.NoteCommitted();
    EXPECT_EQ(Log.RowReads, 1);
    const QByteArray after(R"([{"ID":1,"NAME":"Визитки"},{"ID":2,"NAME":"Листовки"}])");
    EXPECT_EQ(Text(feed.KeptRows(fetch, 7)), after);
    expect("after a change", {{8, 0, after}, {7, 0, after}});

    // When that read fails, the row is not answered without a read; the others are.
    Log.RowRead = {};
    Log.Commit(QStringLiteral("WO_ORDERS"), 1, 2);
    feed.NoteCommitted();
    EXPECT_FALSE(feed.KeptRows(fetch, 7));
    EXPECT_EQ(Text(feed.KeptRows(QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID IN (1, 1)"), 7)),
              QByteArray(R"([{"ID":1,"NAME":"Визитки"}])"));
    expect("after a read ahead failed", {{8, 1, after}, {7, 0, after}});
    EXPECT_EQ(statements.back(), QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID IN (2)"));

    // The row changes again while a fetch reads it: what that fetch read is not kept.
    Log.Commit(QStringLiteral("WO_ORDERS"), 1, 2);
    feed.NoteCommitted();
    duringRead = [&] {
        names[2] = QStringLiteral("Календари");
        Log.Commit(QStringLiteral("WO_ORDERS"), 1, 2);
        feed.NoteCommitted();
    };
    const QByteArray latest(R"([{"ID":1,"NAME":"Визитки"},{"ID":2,"NAME":"Календари"}])");
    expect("changed during the read", {{7, 1, after}, {7, 1, latest}, {8, 0, latest}});

    // A refused read keeps the user off the kept rows.
    EXPECT_THROW(feed.Rows(fetch, 9, [](const QString &) -> Json::Value { throw Rtl::Exception(QStringLiteral("no permission")); }), Rtl::Exception);
    expect("a refused user", {{9, 1, latest}, {9, 0, latest}});

    // Only the client's fetch of a logged table's rows by id.
    for (const char *other : {"SELECT * FROM WO_ORDERS WHERE ID = 1", "SELECT * FROM WO_PAYMENTS WHERE ID IN (1)",
                              "SELECT * FROM WO_ORDERS WHERE ID IN (1) OR 1 = 1", "SELECT NAME FROM WO_ORDERS WHERE ID IN (1)"}) {
        EXPECT_FALSE(feed.Rows(QString::fromUtf8(other), 7, read)) << other;
        EXPECT_FALSE(feed.KeptRows(QString::fromUtf8(other), 7)) << other;
    }
}

} // namespace

namespace {

// The served marks: a user's first read from the database, later ones from what it gave, until
// the marks may have changed.
TEST_F(ChangeFeedTest, TheServedMarksAreReadOncePerUserUntilForgotten)
{
    TChangeFeed feed(Log.Reader());
    feed.NoteCommitted();
    std::vector<QString> marks{QStringLiteral("a1")};
    int reads = 0;
    std::function<void()> duringRead;
    const TChangeFeed::TRowRead read = [&](const QString &) {
        ++reads;
        Json::Value rows = Json::Value::Array();
        for (size_t i = 0; i < marks.size(); ++i) {
            Json::Value row = Json::Value::Object();
            row.Add("MARK", marks[i]);
            row.Add("LOG_POSITION", qint64(10 * i));
            row.Add("MARKED_AT", "2026-12-18 09:30:00.0000");
            rows.Add(row);
        }
        if (duringRead)
            std::exchange(duringRead, {})();
        return rows;
    };
    const QString sql = QStringLiteral("SELECT MARK, LOG_POSITION, MARKED_AT FROM SERVED_MARKS ORDER BY ID");
    const QByteArray one(R"([{"MARK":"a1","LOG_POSITION":0,"MARKED_AT":"2026-12-18 09:30:00.0000"}])");
    const QByteArray two(R"([{"MARK":"a1","LOG_POSITION":0,"MARKED_AT":"2026-12-18 09:30:00.0000"},)"
                         R"({"MARK":"b2","LOG_POSITION":10,"MARKED_AT":"2026-12-18 09:30:00.0000"}])");
    const auto expect = [&](const char *step, const std::vector<TReadStep> &steps) {
        ExpectSteps(step, steps, reads, [&](qint64 user) { return feed.Marks(sql, user, read); });
    };
    EXPECT_FALSE(feed.KeptMarks(sql, 7));
    expect("first reads", {{7, 1, one}, {7, 0, one}, {8, 1, one}, {8, 0, one}});
    EXPECT_EQ(Text(feed.KeptMarks(sql, 8)), one);
    EXPECT_EQ(Text(feed.KeptMarks(QStringLiteral(" select mark, log_position, marked_at from served_marks order by id;"), 7)), one);
    EXPECT_FALSE(feed.KeptMarks(sql, 9));

    // A commit of the change log leaves the marks.
    Log.Commit(QStringLiteral("WO_ORDERS"));
    feed.NoteCommitted();
    EXPECT_EQ(Text(feed.KeptMarks(sql, 7)), one);

    // A mark written: every user reads them again.
    marks.push_back(QStringLiteral("b2"));
    feed.ForgetMarks();
    EXPECT_FALSE(feed.KeptMarks(sql, 7));
    expect("after a mark was written", {{8, 1, two}, {8, 0, two}, {7, 1, two}});

    // The marks change while a read runs: what it gave is not kept.
    feed.ForgetMarks();
    duringRead = [&] {
        marks.pop_back();
        feed.ForgetMarks();
    };
    expect("changed during the read", {{7, 1, two}, {7, 1, one}, {7, 0, one}});

    // A refused read keeps the user off the kept marks.
    EXPECT_THROW(feed.Marks(sql, 9, [](const QString &) -> Json::Value { throw Rtl::Exception(QStringLiteral("no permission")); }),
                 Rtl::Exception);
    EXPECT_FALSE(feed.KeptMarks(sql, 9));

    // Only that statement.
    for (const char *other : {"SELECT * FROM SERVED_MARKS", "SELECT MARK, LOG_POSITION, MARKED_AT FROM SERVED_MARKS ORDER BY ID DESC",
                              "SELECT MARK, LOG_POSITION, MARKED_AT FROM SERVED_MARKS WHERE 1 = 1 ORDER BY ID"}) {
        EXPECT_FALSE(feed.Marks(QString::fromUtf8(other), 7, read)) << other;
        EXPECT_FALSE(feed.KeptMarks(QString::fromUtf8(other), 7)) << other;
    }
}

} // namespace
