// The save chain against the real data server where a save meets the server's bounds: more rows
// than one batch may hold, a full disk, and the save that settles a batch whose reply was lost.

#include "kvtClient.Polling.DataServerClients.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>

#include <sys/resource.h>

using namespace PollingDataServerTest;

namespace {

class SaveChainDataServer : public TPollingSuite {
protected:
    // New rows -1 to -ACount of DEMO_VALUES, named "APrefix 1" to "APrefix ACount".
    static void AddValues(TClient &AClient, const QString &APrefix, int ACount)
    {
        for (int i = 1; i <= ACount; ++i) {
            TkvtDataRecord *record = AClient.Values->Add();
            record->SetField(u"ID"_s, TFieldValue(qint64(-i)));
            record->SetField(u"V_VARCHAR"_s, TFieldValue(QStringLiteral("%1 %2").arg(APrefix).arg(i)));
        }
    }

    static TkvtDataRecord *Value(TClient &AClient, const QString &APrefix, int ANumber)
    {
        return AClient.Values->FindByField(u"V_VARCHAR"_s,
                                           TFieldValue(QStringLiteral("%1 %2").arg(APrefix).arg(ANumber)));
    }

    // How many rows of DEMO_VALUES the server has under the names, and how many distinct names.
    static std::pair<qint64, qint64> ServerValues(TClient &AClient, const QString &APrefix)
    {
        const Json::Value rows =
            ServerRows(AClient, QStringLiteral("SELECT COUNT(*) AS N, COUNT(DISTINCT V_VARCHAR) AS D FROM "
                                               "DEMO_VALUES WHERE V_VARCHAR STARTING WITH '%1 '")
                                    .arg(APrefix));
        return {rows[0].Find(u"N")->AsInt64(), rows[0].Find(u"D")->AsInt64()};
    }
};

// A user's edit of a row another user deleted meanwhile is in the batch whose reply is lost; the
// save that settles the batch finds that row lost and also sends what was edited meanwhile.
TEST_F(SaveChainDataServer, TheSaveThatSettlesABatchSendsTheEditsMadeMeanwhile)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    AddUser(*a, -1, u"удалит другой"_s);
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    const qint64 gone = a->Engine->GetNewID(-1);
    Catchup(*b);
    b->Users->Delete(Row(*b->Users, gone)->RecNo());
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));

    Row(*a->Users, gone)->SetField(u"NAME"_s, TFieldValue(u"правка удалённого"_s));
    Row(*a->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"в потерянном ответе"_s));
    a->Transport->LoseNextBatchReply = true;
    EXPECT_FALSE(Save(*a).first);
    Row(*a->Users, 3)->SetField(u"ROLE_USER"_s, TFieldValue(u"пока ответ потерян"_s));

    const auto [ok, error] = Save(*a);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        error.contains(QStringLiteral("Rows deleted on the server meanwhile, not saved: HB_USERS %1").arg(gone)))
        << error.toStdString();
    EXPECT_EQ(ServerRows(*a, u"SELECT ROLE_USER FROM HB_USERS WHERE ID = 2"_s)[0].Find(u"ROLE_USER")->AsString(),
              u"в потерянном ответе"_s);
    EXPECT_EQ(ServerRows(*a, u"SELECT ROLE_USER FROM HB_USERS WHERE ID = 3"_s)[0].Find(u"ROLE_USER")->AsString(),
              u"пока ответ потерян"_s);
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
    Catchup(*a);
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
}

// More new rows than one batch holds go as ordered batches, each under an id of its own. The
// server commits the second one and dies before its reply arrives: after the restart and a new
// login the next save settles that batch under its id, so every row is there once, and a row of the second
// batch that refers to a new row of the first holds that row's server id.
TEST_F(SaveChainDataServer, ASaveOverTheBatchLimitGoesInOrderedBatchesAndACutOneResumesWithoutDoubles)
{
    constexpr int kRows = 25000;
    const QString text = u"большое сохранение"_s;
    std::unique_ptr<TClient> a = Connect();
    AddValues(*a, text, kRows);
    // The last rows go in the second batch and refer to the first rows, which go in the first.
    for (int i = 1; i <= 3; ++i)
        Value(*a, text, kRows - 3 + i)->SetField(u"V_INTEGER"_s, TFieldValue(qint64(-i)));

    a->Transport->AfterBatchSent = [&] {
        if (a->Transport->BatchIds.size() != 1)
            return;
        a->Transport->LoseNextBatchReply = true;
        a->Transport->OnBatchReplyLost = [] { ASSERT_TRUE(FServer->Kill()); };
    };
    EXPECT_FALSE(Save(*a).first);
    ASSERT_EQ(a->Transport->BatchIds.size(), 2);
    EXPECT_NE(a->Transport->BatchIds[0], a->Transport->BatchIds[1]);
    ASSERT_TRUE(FServer->Restart()) << FServer->Error().toStdString();
    Login(*a);
    EXPECT_EQ(Save(*a), std::make_pair(true, QString()));
    ASSERT_EQ(a->Transport->BatchIds.size(), 3);
    EXPECT_EQ(a->Transport->BatchIds[2], a->Transport->BatchIds[1]);

    EXPECT_EQ(ServerValues(*a, text), std::make_pair(qint64(kRows), qint64(kRows)));
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
    QSet<qint64> copied;
    for (const TkvtDataRecord *record : a->Values->GetAll())
        if (record->GetStr(u"V_VARCHAR"_s).startsWith(text + u' '))
            copied.insert(record->GetInt64(u"ID"_s, 0));
    const Json::Value ids =
        ServerRows(*a, QStringLiteral("SELECT ID FROM DEMO_VALUES WHERE V_VARCHAR STARTING WITH '%1 '").arg(text));
    QSet<qint64> served;
    for (qsizetype i = 0; i < ids.Count(); ++i)
        served.insert(ids[i].Find(u"ID")->AsInt64());
    EXPECT_EQ(copied, served);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const TkvtDataRecord *target = Value(*a, text, i);
        const TkvtDataRecord *referring = Value(*a, text, kRows - 3 + i);
        ASSERT_NE(target, nullptr);
        ASSERT_NE(referring, nullptr);
        const qint64 id = target->GetInt64(u"ID"_s, 0);
        EXPECT_GT(id, 0);
        EXPECT_EQ(a->Engine->GetNewID(-i), id);
        EXPECT_EQ(referring->GetInt64(u"V_INTEGER"_s, 0), id);
        const Json::Value served = ServerRows(
            *a, QStringLiteral("SELECT V_INTEGER FROM DEMO_VALUES WHERE ID = %1").arg(referring->GetInt64(u"ID"_s, 0)));
        ASSERT_EQ(served.Count(), 1);
        EXPECT_EQ(served[0].Find(u"V_INTEGER")->AsInt64(), id);
    }
}

// The engine meets a real write failure: the database file may not grow past its size (the
// file-size limit of the data server's process, which a user may lower on their own processes).
class SaveChainFullDisk : public SaveChainDataServer {
protected:
    // Sets the soft limit and keeps the hard one, so that no privilege is needed to lower and raise it.
    static bool LimitFileSize(std::optional<rlim_t> ABytes)
    {
        rlimit limit{};
        if (::prlimit(FServer->Pid(), RLIMIT_FSIZE, nullptr, &limit) != 0)
            return false;
        limit.rlim_cur = ABytes ? std::min(*ABytes, limit.rlim_max) : limit.rlim_max;
        return ::prlimit(FServer->Pid(), RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
};

TEST_F(SaveChainFullDisk, EndsTheSaveWithOneMessageKeepsEveryEditAndTheNextSaveAfterwardsSavesThem)
{
    constexpr int kRows = 5000;
    const QString text = u"на полном диске, строка длиной почти в сто знаков, чтобы файлу базы пришлось расти"_s;
    std::unique_ptr<TClient> a = Connect();
    AddValues(*a, text, kRows);
    // Resends past a dozen would go on for minutes: the transport then loses a reply, which ends the save.
    a->Transport->AfterBatchSent = [&] {
        if (a->Transport->BatchIds.size() == 12)
            a->Transport->LoseNextBatchReply = true;
    };

    const qint64 size = QFileInfo(FServer->DataDir() + u"/0001.fdb"_s).size();
    ASSERT_TRUE(LimitFileSize(rlim_t(size))) << strerror(errno);
    const auto [ok, error] = Save(*a);
    ASSERT_TRUE(LimitFileSize(std::nullopt)) << strerror(errno);
    EXPECT_FALSE(ok);
    EXPECT_EQ(a->Transport->BatchIds.size(), 1);
    EXPECT_TRUE(error.contains(u"the database reported an error about its files"_s)) << error.toStdString();
    EXPECT_FALSE(error.contains(TkvtPolling::kRefusedRowPrefix)) << error.toStdString();
    EXPECT_TRUE(a->Engine->RefusedRows().empty());
    EXPECT_FALSE(a->Engine->BatchOutcomeUnknown());
    EXPECT_EQ(a->Values->GetInsertedRecords().size(), size_t(kRows));
    EXPECT_EQ(ServerValues(*a, text), std::make_pair(qint64(0), qint64(0)));

    EXPECT_EQ(Save(*a), std::make_pair(true, QString()));
    EXPECT_EQ(ServerValues(*a, text), std::make_pair(qint64(kRows), qint64(kRows)));
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
}

} // namespace
