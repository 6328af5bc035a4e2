#include "TestServer.h"

#include "Platform/DataServer/DataServer.Database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace DataServerTests {
namespace {

// Client statements run on a firm database of the test's own, reached directly.
class ClientStatementTest : public TOwnDatabasesTest {
protected:
    Json::Value Read(const QString &sql) const { return Firm->Execute(sql, nullptr, Reader).Rows; }
    void Write(const QString &sql) const { Firm->Execute(sql, nullptr, User); }

    qint64 Count(const QString &table) const
    {
        return Read(QStringLiteral("SELECT COUNT(*) AS N FROM %1").arg(table))[0].Find("N")->AsInt64();
    }

    // A figure of the database as a whole, as the administrator sees it.
    qint64 Monitored(const QString &sql) const { return Firm->Maintain(sql, nullptr).Rows[0].At(0).AsInt64(); }

    // The attachments of the database's own account that are open now.
    QList<qint64> AccountAttachments() const
    {
        const Json::Value rows = Firm->Maintain(
            QStringLiteral("SELECT MON$ATTACHMENT_ID AS ID FROM MON$ATTACHMENTS WHERE MON$USER = 'DB%1' ORDER BY 1").arg(FirmCode), nullptr).Rows;
        QList<qint64> ids;
        for (qsizetype i = 0; i < rows.Count(); ++i)
            ids << rows[i].Find("ID")->AsInt64();
        return ids;
    }

    // The same session in a call that only reads.
    const DataServer::TUserContext Reader{true, kAdministrator.Id, 0, DataServer::TAccessMode::ReadOnly, QString(32, u'1')};
};

// Reads one after another see every commit made between them, each as a fresh transaction would,
// and a read that failed leaves the next one working.
TEST_F(ClientStatementTest, EachReadSeesWhatWasCommittedBeforeIt)
{
    const qint64 start = Count(QStringLiteral("DEMO_ITEMS_1"));
    for (int i = 1; i <= 3; ++i) {
        Write(QStringLiteral("INSERT INTO DEMO_ITEMS_1 (ID, NAME) VALUES (-1, 'x')"));
        EXPECT_EQ(Count(QStringLiteral("DEMO_ITEMS_1")), start + i);
        Write(QStringLiteral("UPDATE DEMO_ITEMS_1 SET NAME = 'y%1' WHERE ID = (SELECT MAX(ID) FROM DEMO_ITEMS_1)").arg(i));
        EXPECT_EQ(Read(QStringLiteral("SELECT NAME FROM DEMO_ITEMS_1 WHERE ID = (SELECT MAX(ID) FROM DEMO_ITEMS_1)"))[0]
                      .Find("NAME")
                      ->AsString(),
                  QStringLiteral("y%1").arg(i));
    }
    EXPECT_THROW(Read(QStringLiteral("SELECT NO_SUCH_COLUMN FROM DEMO_ITEMS_1")), DataServer::EStatementError);
    EXPECT_EQ(Count(QStringLiteral("DEMO_ITEMS_1")), start + 3);
    // A write is still refused to a read-only call.
    EXPECT_THROW(Firm->Execute(QStringLiteral("DELETE FROM DEMO_ITEMS_1"), nullptr, Reader), DataServer::EStatementError);
    EXPECT_EQ(Count(QStringLiteral("DEMO_ITEMS_1")), start + 3);
}

// A call given a limit shorter than the server's is cancelled at it, and says which limit it ran
// past; the next call goes on.
TEST_F(ClientStatementTest, ACallWithAShorterLimitIsCancelledAtItsOwnLimit)
{
    DataServer::TUserContext quick = Reader;
    quick.RunTimeMs = 300;
    try {
        Firm->Execute(QStringLiteral("EXECUTE BLOCK RETURNS (N BIGINT) AS BEGIN N = 0; WHILE (N >= 0) DO N = N + 1; SUSPEND; END"),
                      nullptr, quick);
        ADD_FAILURE() << "the endless statement ended";
    } catch (const DataServer::EStatementError &e) {
        EXPECT_TRUE(e.Message().contains(u"longer than 300 ms")) << e.Message().toStdString();
    }
    EXPECT_EQ(Read(QStringLiteral("SELECT 1 AS A FROM RDB$DATABASE"))[0].Find("A")->AsInt64(), 1);
}

// Reads share the read-only transaction kept on their attachment instead of starting one each,
// which would wait for the database's header page; it holds back neither the oldest active
// transaction nor the oldest snapshot, so old row versions are still collected while the server
// runs.
TEST_F(ClientStatementTest, ReadsShareATransactionThatHoldsBackNoGarbageCollection)
{
    const QString current = QStringLiteral("SELECT CURRENT_TRANSACTION AS T FROM RDB$DATABASE");
    const qint64 reading = Read(current)[0].Find("T")->AsInt64();
    for (int i = 0; i < 3; ++i) {
        Write(QStringLiteral("INSERT INTO DEMO_ITEMS_2 (ID, NAME) VALUES (-1, 'x')"));
        EXPECT_EQ(Read(current)[0].Find("T")->AsInt64(), reading);
    }
    EXPECT_GT(Monitored(QStringLiteral("SELECT MON$OLDEST_ACTIVE FROM MON$DATABASE")), reading);
    EXPECT_GT(Monitored(QStringLiteral("SELECT MON$OLDEST_SNAPSHOT FROM MON$DATABASE")), reading);
}

// Writers that waited behind a slow one for a table's version meet the conflict when it commits
// and run again, each on an attachment it had: a busy shop's saves make no attachment per retry.
TEST_F(ClientStatementTest, WritersRunAgainAfterAConflictOnTheirOwnAttachments)
{
    std::thread slow([&] { Firm->ExecuteBatch({QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-9, 'slow')"), Hold(1500)}, User); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    constexpr int kWaiting = 5;
    std::vector<std::thread> writers;
    std::atomic<int> committed = 0;
    for (int i = 0; i < kWaiting; ++i) {
        writers.emplace_back([&, i] {
            Firm->ExecuteBatch({QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-9, 'waiting %1')").arg(i), Hold(50)},
                               User);
            ++committed;
        });
    }
    // All of them wait for the slow one now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const QList<qint64> waiting = AccountAttachments();
    slow.join();
    for (std::thread &writer : writers)
        writer.join();
    EXPECT_EQ(committed, kWaiting);
    EXPECT_EQ(waiting.size(), kWaiting + 1);
    EXPECT_EQ(AccountAttachments(), waiting);
}

// A fetch of rows by a list of ids gives the rows the engine gives for the list as sent, whatever
// the column holds: runs of ids are read as ranges only where the column holds whole numbers, so a
// 7001.5 between 7001 and 7004 comes only as the engine compares it with the listed ids.
TEST_F(ClientStatementTest, AFetchByIdsGivesTheRowsOfTheListedIdsWhateverTheColumnHolds)
{
    const QString ids = QStringLiteral("7004,7001,7002,7003,7003,7006,7008,7009,7010,7011");
    for (const char *column : {"V_SMALLINT", "V_INTEGER", "V_BIGINT", "V_NUMERIC", "V_DOUBLE", "V_VARCHAR"}) {
        SCOPED_TRACE(column);
        const bool whole = QByteArray(column) == "V_SMALLINT" || QByteArray(column) == "V_INTEGER" || QByteArray(column) == "V_BIGINT";
        const QString value = QByteArray(column) == "V_VARCHAR" ? QStringLiteral("'%1'") : QStringLiteral("%1");
        Write(QStringLiteral("DELETE FROM DEMO_VALUES WHERE ID > 0 AND %1 IS NOT NULL").arg(QLatin1String(column)));
        for (const char *v : {"7001", "7001.5", "7002", "7003", "7004", "7006", "7010", "7012"}) {
            if (whole && QByteArray(v).contains('.'))
                continue;
            Write(QStringLiteral("INSERT INTO DEMO_VALUES (ID, %1) VALUES (-9, %2)").arg(QLatin1String(column), value.arg(QLatin1String(v))));
        }
        const auto idsOf = [](const Json::Value &rows) {
            QList<qint64> found;
            for (qsizetype i = 0; i < rows.Count(); ++i)
                found << rows[i].Find("ID")->AsInt64();
            std::sort(found.begin(), found.end());
            return found;
        };
        const QString fetch = QStringLiteral("SELECT * FROM DEMO_VALUES WHERE %1 IN (%2)").arg(QLatin1String(column), ids);
        // With ORDER BY the statement goes to the engine as it stands.
        const QList<qint64> expected = idsOf(Read(fetch + QStringLiteral(" ORDER BY ID")));
        EXPECT_GE(expected.size(), 6);
        EXPECT_EQ(idsOf(Read(fetch)), expected);
        EXPECT_EQ(idsOf(Json::Parse(Firm->ExecuteText(fetch, nullptr, Reader).Rows)), expected);
    }
}

// The rows written as text parse to the rows read as values, for texts that need escapes, texts
// in Cyrillic and texts whose bytes are not UTF-8.
TEST_F(ClientStatementTest, RowsAsTextParseToTheRowsAsValues)
{
    const QString sql = QStringLiteral(
        "SELECT 'plain' AS A, 'a\"b\\\\c' || ASCII_CHAR(1) || ASCII_CHAR(10) || ASCII_CHAR(9) || 'end' AS B, "
        "'Заказ «№1»' AS C, '' AS D, ASCII_CHAR(31) || 'Клиент' || ASCII_CHAR(13) AS E, "
        "CAST(x'41FF42' AS VARCHAR(3) CHARACTER SET OCTETS) AS F, "
        "CAST(CAST(x'D0' AS VARCHAR(1) CHARACTER SET OCTETS) AS VARCHAR(1) CHARACTER SET NONE) AS G "
        "FROM RDB$DATABASE");
    const Json::Value values = Read(sql);
    const Json::Value text = Json::Parse(Firm->ExecuteText(sql, nullptr, Reader).Rows);
    ASSERT_EQ(values.Count(), 1);
    EXPECT_EQ(Json::Write(text), Json::Write(values));
    EXPECT_EQ(values[0].Find("B")->AsString(), QStringLiteral("a\"b\\\\c\u0001\n\tend"));
    EXPECT_EQ(values[0].Find("C")->AsString(), QStringLiteral("Заказ «№1»"));
}

// A long result with blobs is written in batches as the row-by-row reading would give it: text
// blobs as texts, binary ones in base64, null ones as null, in the rows' order.
TEST_F(ClientStatementTest, RowsWithBlobsAsTextKeepEveryBlobInItsRow)
{
    constexpr int kRows = 3000;
    const QString sql = QStringLiteral(
        "SELECT N AS ID, LPAD('', 300, 'Заказ ' || N || ' ') AS V, "
        "IIF(MOD(N, 7) = 0, NULL, CAST(LPAD('', 300, 'Заказ ' || N || ' ') AS BLOB SUB_TYPE TEXT)) AS T, "
        "CAST(CAST(N AS VARCHAR(10)) AS BLOB SUB_TYPE BINARY) AS B "
        "FROM (SELECT ROW_NUMBER() OVER (ORDER BY A.RDB$RELATION_ID, C.RDB$RELATION_ID) AS N "
        "FROM RDB$RELATIONS A CROSS JOIN RDB$RELATIONS C) WHERE N <= %1 ORDER BY N").arg(kRows);
    const Json::Value rows = Json::Parse(Firm->ExecuteText(sql, nullptr, Reader).Rows);
    ASSERT_EQ(rows.Count(), kRows);
    for (int i = 0; i < kRows; ++i) {
        const Json::Value &row = rows[i];
        const qint64 id = row.Find("ID")->AsInt64();
        ASSERT_EQ(id, i + 1);
        if (id % 7 == 0)
            EXPECT_TRUE(row.Find("T")->IsNull()) << id;
        else
            EXPECT_EQ(row.Find("T")->AsString(), row.Find("V")->AsString()) << id;
        EXPECT_EQ(QByteArray::fromBase64(row.Find("B")->AsString().toLatin1()), QByteArray::number(id)) << id;
    }
}

// Values that need care, as the rows' text gives them: the exact text, and the same text when the
// row is one of a long result written in batches on other threads.
TEST_F(ClientStatementTest, RowsAsTextAreWrittenExactlyForEveryKindOfValue)
{
    const QString columns = QStringLiteral(
        "CAST(NULL AS INTEGER) AS NI, -7 AS I, CAST(-32768 AS SMALLINT) AS S, "
        "CAST('-9223372036854775808' AS BIGINT) AS BMIN, CAST(-0.05 AS NUMERIC(15,2)) AS N1, "
        "CAST(-12.3 AS NUMERIC(4,2)) AS N2, CAST(1200 AS NUMERIC(18,4)) AS N3, CAST(0 AS NUMERIC(9,3)) AS N4, "
        "CAST(-922337203685477.5807 AS NUMERIC(18,4)) AS N5, CAST(1 AS DOUBLE PRECISION) / 3 AS D1, "
        "CAST(-2 AS DOUBLE PRECISION) AS D2, CAST(1e300 AS DOUBLE PRECISION) AS D3, "
        "CAST(-1.5e-10 AS DOUBLE PRECISION) AS D4, CAST(1.5 AS FLOAT) AS F, "
        "DATE '0001-01-01' AS DT1, DATE '2024-02-29' AS DT2, TIMESTAMP '2024-12-31 23:59:58.1234' AS TS, "
        "TIME '07:05:09.5' AS TM, TRUE AS B1, FALSE AS B2, CAST(NULL AS BOOLEAN) AS B3, "
        "'a\"b\\c/' || ASCII_CHAR(1) || ASCII_CHAR(8) || ASCII_CHAR(9) || ASCII_CHAR(10) || ASCII_CHAR(12) "
        "|| ASCII_CHAR(13) || ASCII_CHAR(31) || ASCII_CHAR(127) AS T1, "
        "'Заказ «№1» 😀' AS T2, '' AS T3, CAST('ab' AS CHAR(4)) AS C, "
        "CAST(x'41FF42' AS VARCHAR(3) CHARACTER SET OCTETS) AS O");
    const QByteArray row = QByteArrayLiteral(
        "{\"NI\":null,\"I\":-7,\"S\":-32768,\"BMIN\":-9223372036854775808,\"N1\":-0.05,\"N2\":-12.30,"
        "\"N3\":1200.0000,\"N4\":0.000,\"N5\":-922337203685477.5807,\"D1\":0.3333333333333333,\"D2\":-2.0,"
        "\"D3\":1.0e+300,\"D4\":-1.5e-10,\"F\":1.5,\"DT1\":\"0001-01-01\",\"DT2\":\"2024-02-29\","
        "\"TS\":\"2024-12-31T23:59:58\",\"TM\":\"07:05:09\",\"B1\":true,\"B2\":false,\"B3\":null,"
        "\"T1\":\"a\\\"b\\\\c/\\u0001\\b\\t\\n\\f\\r\\u001f\x7f\",\"T2\":\"Заказ «№1» 😀\",\"T3\":\"\","
        "\"C\":\"ab  \",\"O\":\"Qf9C\"");
    const QString one = QStringLiteral("SELECT %1 FROM RDB$DATABASE").arg(columns);
    const QByteArray text = Firm->ExecuteText(one, nullptr, Reader).Rows;
    EXPECT_EQ(text, "[" + row + "}]");
    EXPECT_EQ(text, Json::Write(Read(one)));

    // With blobs the rows stay on the statement's thread; without, they go out in batches, a long
    // row's values packed.
    constexpr int kRows = 6000;
    const QString blobs = QStringLiteral(
        ", CAST('x\"y' || ASCII_CHAR(10) || '😀' AS BLOB SUB_TYPE TEXT) AS BT, "
        "CAST(x'00FF10' AS BLOB SUB_TYPE BINARY) AS BB, CAST(NULL AS BLOB SUB_TYPE TEXT) AS BN");
    const QByteArray blobMembers = QByteArrayLiteral(",\"BT\":\"x\\\"y\\n😀\",\"BB\":\"AP8Q\",\"BN\":null");
    const QString longColumn = QStringLiteral(", CAST('z' AS VARCHAR(2000)) AS L");
    const QByteArray longMember = QByteArrayLiteral(",\"L\":\"z\"");
    for (const QString &variant : {QStringLiteral("batches"), QStringLiteral("blobs"), QStringLiteral("packed")}) {
        SCOPED_TRACE(variant.toStdString());
        const bool withBlobs = variant == u"blobs";
        const bool packed = variant == u"packed";
        const QString many = QStringLiteral(
            "WITH RECURSIVE A (N) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM A WHERE N < %1), "
            "B (M) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT M + 1 FROM B WHERE M < 100) "
            "SELECT A.N * 100 + B.M AS K, %2%3 FROM A CROSS JOIN B ORDER BY 1")
                                 .arg(kRows / 100 - 1)
                                 .arg(columns, withBlobs ? blobs : packed ? longColumn : QString());
        QByteArray expected = "[";
        for (int k = 1; k <= kRows; ++k) {
            expected += (k > 1 ? ",{\"K\":" : "{\"K\":") + QByteArray::number(k) + ',' + row.mid(1);
            if (withBlobs)
                expected += blobMembers;
            if (packed)
                expected += longMember;
            expected += '}';
        }
        expected += ']';
        const QByteArray rows = Firm->ExecuteText(many, nullptr, Reader).Rows;
        EXPECT_EQ(rows.size(), expected.size());
        EXPECT_TRUE(rows == expected) << rows.left(600).constData();
    }
}

// A long result in batches keeps each row's own values: a null after a long text, texts of every
// length up to the declared one, and fixed texts, across many batches.
TEST_F(ClientStatementTest, RowsInBatchesKeepEachRowsOwnValues)
{
    constexpr int kRows = 40000;
    const QString sql = QStringLiteral(
        "WITH RECURSIVE A (N) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM A WHERE N < %1), "
        "B (M) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT M + 1 FROM B WHERE M < 100), "
        "R (N) AS (SELECT A.N * 100 + B.M FROM A CROSS JOIN B) "
        "SELECT N AS K, IIF(MOD(N, 3) = 0, NULL, CAST(LPAD('', MOD(N, 41), 'жz') AS VARCHAR(40))) AS V, "
        "IIF(MOD(N, 5) = 0, NULL, -N) AS I, CAST(IIF(MOD(N, 4) = 0, NULL, 'q') AS CHAR(2)) AS C, "
        "CAST('w' AS VARCHAR(2000)) AS W FROM R ORDER BY 1")
                            .arg(kRows / 100 - 1);
    QByteArray expected = "[";
    for (int k = 1; k <= kRows; ++k) {
        QByteArray v;
        for (int i = 0; i < k % 41; ++i)
            v += i % 2 == 0 ? "ж" : "z";
        expected += (k > 1 ? ",{\"K\":" : "{\"K\":") + QByteArray::number(k)
                  + ",\"V\":" + (k % 3 == 0 ? QByteArray("null") : '"' + v + '"')
                  + ",\"I\":" + (k % 5 == 0 ? QByteArray("null") : QByteArray::number(-k))
                  + ",\"C\":" + (k % 4 == 0 ? QByteArray("null") : QByteArray("\"q \"")) + ",\"W\":\"w\"}";
    }
    expected += ']';
    const QByteArray rows = Firm->ExecuteText(sql, nullptr, Reader).Rows;
    EXPECT_EQ(rows.size(), expected.size());
    EXPECT_TRUE(rows == expected) << rows.left(600).constData();
}

} // namespace
} // namespace DataServerTests
