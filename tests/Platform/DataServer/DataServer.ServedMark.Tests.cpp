/*
 * Checks how the server notices that a database file was replaced by an older or different one,
 * and that clients can tell by the epoch in its replies. The first two tests call the rule and the
 * mark file's reader and writer directly, without a server. The other two run servers of their own
 * on temporary folders and follow the epoch from the database through the mark file to a query's
 * reply. Files are swapped only between runs, when no server has them open.
 */
#include "TestServer.h"

#include "Platform/DataServer/DataServer.ServedMark.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DataServerTests {
namespace {

const QString kFirm = QStringLiteral("0001");

// The epoch stays at 7 only if three things hold: the log position is not below the recorded 500,
// the creation time is the same, and the database carries the mark. Position 499 breaks the first
// and gives 8; position 620 without the mark gives 8 as well.
TEST(ServedMark, ANewEpochOnlyForADatabaseOlderThanOrOtherThanTheOneServed)
{
    const DataServer::TServedMark served{7, QStringLiteral("0123456789abcdef0123456789abcdef"), 500,
                                         QStringLiteral("2026-01-01 10:00:00.0000")};
    const struct {
        const char *Case;
        DataServer::TCopyState State;
        qint64 Epoch;
    } cases[] = {
        {"the same database", {500, served.Created, true}, 7},
        {"the same database, further on", {620, served.Created, true}, 7},
        {"an older copy", {499, served.Created, true}, 8},
        {"a copy without the mark", {620, served.Created, false}, 8},
        {"another database", {900, QStringLiteral("2026-02-01 09:00:00.0000"), true}, 8},
    };
    for (const auto &c : cases) {
        // Whether the epoch moves or not, the new record takes the new mark and the opened
        // database's own position and creation time, even when that position is lower than before.
        const DataServer::TServedMark next = DataServer::NextServedMark(served, c.State, QStringLiteral("next"));
        EXPECT_EQ(next.Epoch, c.Epoch) << c.Case;
        EXPECT_EQ(next.Mark, u"next") << c.Case;
        EXPECT_EQ(next.LogPosition, c.State.LogPosition) << c.Case;
        EXPECT_EQ(next.Created, c.State.Created) << c.Case;
    }
    // Epoch 0 stands for no record, so the first real epoch has to be greater.
    EXPECT_GT(DataServer::NextServedMark({}, {10, served.Created, false}, QStringLiteral("next")).Epoch, 0) << "nothing recorded";
}

TEST(ServedMark, SurvivesItsFileAndAnUnreadableFileIsNone)
{
    QTemporaryDir folder;
    const QString fileName = DataServer::ServedMarkPath(folder.path(), kFirm);
    EXPECT_EQ(DataServer::ReadServedMark(fileName).Epoch, 0) << "no file";
    QString error;
    ASSERT_TRUE(DataServer::WriteServedMark(fileName, {12, QStringLiteral("fedcba98765432100123456789abcdef"), 345,
                                                       QStringLiteral("2026-01-01 10:00:00.0000")}, error))
        << error.toStdString();
    const DataServer::TServedMark read = DataServer::ReadServedMark(fileName);
    EXPECT_EQ(read.Epoch, 12);
    EXPECT_EQ(read.Mark, u"fedcba98765432100123456789abcdef");
    EXPECT_EQ(read.LogPosition, 345);
    EXPECT_EQ(read.Created, QStringLiteral("2026-01-01 10:00:00.0000"));

    // WriteOnly empties the file first, so the broken line is all that is left. An epoch that is
    // not a number counts as no record instead of raising an error.
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("epoch=many\n");
    file.close();
    EXPECT_EQ(DataServer::ReadServedMark(fileName).Epoch, 0);
}

// The epoch a query's reply carries; 0 when the reply has none.
qint64 EpochOf(const TFirmSession &session)
{
    const TResponse reply = session.Query(QStringLiteral("SELECT 1 AS A FROM RDB$DATABASE"));
    EXPECT_TRUE(reply.Success()) << reply.Error().toStdString();
    const Json::Value body = reply.Json();
    // A failed reply may have no JSON object as its body, so the type is checked before the member
    // is looked up.
    const Json::Value *epoch = body.IsObject() ? body.Find("epoch") : nullptr;
    return epoch ? epoch->AsInt64() : 0;
}

// The firm database file put back from a copy taken before later changes: the server that opens
// it serves a new epoch; restarts over the same file keep theirs.
TEST(ServedMark, ADatabasePutBackFromAnOlderCopyIsServedUnderANewEpoch)
{
    SharedServer();
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(FillFromTemplate(folder.path(), error)) << error.toStdString();
    const QString database = QDir(folder.path()).filePath(kFirm + QStringLiteral(".fdb"));
    const QString copy = folder.filePath(QStringLiteral("copy.fdb"));
    // One complete server run: the session and the server are gone when the lambda returns, which
    // frees the database file for copying. The epoch is read before the work, so it is the one the
    // run began with.
    const auto epochOfARun = [&](const std::function<void(const TFirmSession &)> &work = {}) {
        TServerThread server;
        EXPECT_TRUE(server.Start(TestOptions(folder.path()), error)) << error.toStdString();
        const TFirmSession admin(kAdministrator, server.Port());
        const qint64 epoch = EpochOf(admin);
        if (work)
            work(admin);
        return epoch;
    };

    const qint64 first = epochOfARun();
    ASSERT_GT(first, 0);
    // Taken before the three inserts below, so its change log ends earlier than the position
    // recorded later.
    ASSERT_TRUE(QFile::copy(database, copy));
    EXPECT_EQ(epochOfARun([](const TFirmSession &admin) {
                  for (int i = 0; i < 3; ++i)
                      ASSERT_TRUE(admin.Query(QStringLiteral("INSERT INTO WO_ORDERS (COMMENT) VALUES ('after the copy')")).Success());
              }),
              first);
    EXPECT_EQ(epochOfARun(), first) << "the same file again";

    // QFile::copy does not overwrite, so the current file has to be removed first.
    ASSERT_TRUE(QFile::remove(database) && QFile::copy(copy, database));
    const qint64 restored = epochOfARun();
    EXPECT_GT(restored, first);
    EXPECT_EQ(epochOfARun(), restored) << "the restored file again";
}

// A server that is killed leaves no mark at its stop: the running server records how far the
// log has come as it goes, so a copy older than that is still told.
TEST(ServedMark, ARunningServerRecordsHowFarTheChangeLogHasCome)
{
    SharedServer();
    QTemporaryDir folder;
    QString error;
    ASSERT_TRUE(FillFromTemplate(folder.path(), error)) << error.toStdString();
    TServerThread server;
    ASSERT_TRUE(server.Start(TestOptions(folder.path()), error)) << error.toStdString();
    const TFirmSession admin(kAdministrator, server.Port());
    ASSERT_TRUE(admin.Query(QStringLiteral("INSERT INTO WO_ORDERS (COMMENT) VALUES ('recorded while running')")).Success());
    const qint64 position = admin.Number(QStringLiteral("SELECT MAX(ID) FROM LOG_SQL"));
    ASSERT_GT(position, 0);
    const QString fileName = DataServer::ServedMarkPath(folder.path(), kFirm);
    QElapsedTimer waited;
    waited.start();
    // The server writes the mark in its own time, so the file is read again every 100 ms until it
    // has caught up or kWaitMs has passed.
    while (DataServer::ReadServedMark(fileName).LogPosition < position && waited.elapsed() < kWaitMs)
        QThread::msleep(100);
    // At least, not exactly: the log may have grown since the position was read.
    EXPECT_GE(DataServer::ReadServedMark(fileName).LogPosition, position);
    EXPECT_EQ(DataServer::ReadServedMark(fileName).Epoch, EpochOf(admin));
}

} // namespace
} // namespace DataServerTests
