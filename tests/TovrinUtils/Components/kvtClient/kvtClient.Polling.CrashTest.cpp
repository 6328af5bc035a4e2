// Saves and polling when the data server crashes: the test kills the server it started with
// SIGKILL at a chosen moment and starts it again on the same data folder, which forgets every
// session. Every row must then exist exactly once, with the ids the client shows.

#include "kvtClient.Polling.DataServerClients.h"

#include "tests/support/PortHold.h"

#include <QUrl>

using namespace PollingDataServerTest;

namespace {

class PollingCrash : public TPollingSuite {
protected:
    static void Crash()
    {
        ASSERT_TRUE(FServer->Kill());
    }

    // The server commits the client's next batch and dies before the reply reaches the client.
    static void CrashAfterTheNextCommit(TClient &AClient)
    {
        AClient.Transport->LoseNextBatchReply = true;
        AClient.Transport->OnBatchReplyLost = [] { Crash(); };
    }

    static void Restart()
    {
        ASSERT_TRUE(FServer->Restart()) << FServer->Error().toStdString();
    }

    // Each name is on the server once, and the copy holds it under the server's id.
    static void ExpectOnceWithTheServersIds(TClient &AClient, const QStringList &ANames)
    {
        for (const QString &name : ANames) {
            SCOPED_TRACE(name.toStdString());
            const Json::Value rows =
                ServerRows(AClient, QStringLiteral("SELECT ID FROM HB_USERS WHERE NAME = '%1'").arg(name));
            ASSERT_EQ(rows.Count(), 1);
            const TkvtDataRecord *copy = AClient.Users->FindByField(u"NAME"_s, TFieldValue(name));
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->GetInt64(u"ID"_s, 0), rows[0].Find(u"ID")->AsInt64());
        }
    }

    // How far the server last recorded the firm's change log had come, beside the database.
    static qint64 RecordedLogPosition()
    {
        QFile file(QDir(FServer->DataDir()).filePath(kFirm + u".served"_s));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("log_position="))
                return line.mid(13).toLongLong();
        return 0;
    }

    static QStringList Names(const QString &APrefix, int ACount)
    {
        QStringList names;
        for (int i = 1; i <= ACount; ++i)
            names << QStringLiteral("%1 %2").arg(APrefix).arg(i);
        return names;
    }

    static void AddUsers(TClient &AClient, const QStringList &ANames)
    {
        for (qsizetype i = 0; i < ANames.size(); ++i)
            AddUser(AClient, -1 - i, ANames[i]);
    }
};

TEST_F(PollingCrash, ABatchCommittedBeforeACrashIsAnsweredFromItsKeptReplyAfterTheRestart)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    const QStringList names = Names(u"до сбоя"_s, 1500);
    AddUsers(*a, names);
    CrashAfterTheNextCommit(*a);
    EXPECT_FALSE(Save(*a).first);
    ASSERT_NO_FATAL_FAILURE(Restart());
    Login(*a);
    Login(*b);

    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    ASSERT_EQ(a->Transport->BatchIds.size(), 2);
    EXPECT_EQ(a->Transport->BatchIds[0], a->Transport->BatchIds[1]);
    EXPECT_FALSE(a->Users->HasChanges());
    ExpectOnceWithTheServersIds(*a, names);
    Catchup(*b);
    EXPECT_EQ(CopiedUsers(*b), ServerUsers(*b));
}

TEST_F(PollingCrash, AResendRefusedForWantOfASessionKeepsTheBatchUnderItsId)
{
    std::unique_ptr<TClient> a = Connect();
    const QStringList names = Names(u"без сессии"_s, 3);
    AddUsers(*a, names);
    CrashAfterTheNextCommit(*a);
    EXPECT_FALSE(Save(*a).first);
    ASSERT_NO_FATAL_FAILURE(Restart());

    // The token died with the server: the resend is refused, which says nothing of the first try.
    EXPECT_EQ(Save(*a), std::make_pair(false, TkvtPolling::kSessionLostText));
    ASSERT_TRUE(PumpMainUntil([&] { return a->SessionsLost == 1; }));
    EXPECT_TRUE(a->Engine->SessionLost());
    EXPECT_TRUE(a->Users->HasChanges());
    EXPECT_EQ(Save(*a), std::make_pair(false, TkvtPolling::kSessionLostText));

    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    EXPECT_EQ(a->SessionsLost, 1);
    EXPECT_FALSE(a->Engine->SessionLost());
    ASSERT_EQ(a->Transport->BatchIds.size(), 4);
    EXPECT_EQ(a->Transport->BatchIds.count(a->Transport->BatchIds[0]), 4);
    EXPECT_FALSE(a->Users->HasChanges());
    ExpectOnceWithTheServersIds(*a, names);
}

// The reply of a committed batch is lost with the server; the program then logs in as another
// user. Nothing of the batch goes out under that user, nor under a new id; the server refuses the
// batch to a session without a user; its own user settles it, and every row exists once.
TEST_F(PollingCrash, ABatchWhoseReplyWasLostIsSettledOnlyByTheUserWhoSentIt)
{
    std::unique_ptr<TClient> a = Connect();
    const QStringList names = Names(u"чужой вход"_s, 2000);
    AddUsers(*a, names);
    CrashAfterTheNextCommit(*a);
    EXPECT_FALSE(Save(*a).first);
    ASSERT_NO_FATAL_FAILURE(Restart());

    ASSERT_EQ(LoginAndResume(*a, IndyHttpTest::kDemoManager),
              std::make_pair(false, TkvtPolling::kForeignBatchText.arg(IndyHttpTest::kDemoAdministrator.Name)));
    EXPECT_EQ(a->Engine->ForeignBatchUser(), IndyHttpTest::kDemoAdministrator.Name);
    EXPECT_EQ(Save(*a), std::make_pair(false, TkvtPolling::kForeignBatchText.arg(IndyHttpTest::kDemoAdministrator.Name)));
    EXPECT_EQ(a->Transport->BatchIds.size(), 1);

    // The database login alone, the engine still acting for the administrator: the server refuses
    // the resend (a session without a user sends no batch), which keeps the batch under its id.
    a->Engine->SetSessionUser(IndyHttpTest::kDemoAdministrator.Id, IndyHttpTest::kDemoAdministrator.Name);
    DatabaseLogin(*a);
    const auto [resent, refusal] = Resume(*a);
    EXPECT_FALSE(resent);
    EXPECT_TRUE(refusal.contains(u"a user must log in first")) << refusal.toStdString();
    EXPECT_TRUE(a->Users->HasChanges());
    EXPECT_EQ(Save(*a).first, false);

    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    EXPECT_EQ(a->Transport->BatchIds.count(a->Transport->BatchIds[0]), a->Transport->BatchIds.size());
    EXPECT_FALSE(a->Users->HasChanges());
    ExpectOnceWithTheServersIds(*a, names);
    EXPECT_EQ(ServerRows(*a, u"SELECT COUNT(*) AS N FROM HB_USERS WHERE NAME LIKE 'чужой вход %'"_s)[0].Find(u"N")->AsInt64(),
              names.size());
}

TEST_F(PollingCrash, ASessionLostWhilePollingIsToldOnceAndPollingResumesAfterTheLogin)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    Row(*a->Users, 1)->SetField(u"ROLE_USER"_s, TFieldValue(u"правка A до сбоя"_s));
    Crash();
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_EQ(LoginAndResume(*b), std::make_pair(true, QString()));
    AddUser(*b, -1, u"после сбоя"_s);
    Row(*b->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"правка B после сбоя"_s));
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));

    // Every cycle would fail from now on: the first refusal stops polling and tells once.
    a->Engine->CheckNow();
    ASSERT_TRUE(PumpMainUntil([&] { return a->SessionsLost == 1; }));
    const int calls = a->Transport->Calls;
    a->Engine->CheckNow();
    bool waited = false;
    a->Engine->AdvanceVersions({u"HB_USERS"_s}, [&] { waited = true; });
    while (Threading::ProcessPendingCalls()) {
    }
    EXPECT_EQ(a->Transport->Calls, calls);
    EXPECT_FALSE(waited);
    EXPECT_EQ(a->SessionsLost, 1);

    // After the login the waiting cycle runs, B's rows come in and A's edit is kept.
    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    ASSERT_TRUE(PumpMainUntil([&] { return waited; }));
    EXPECT_TRUE(a->Users->HasChanges());
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    Catchup(*a);
    Catchup(*b);
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
    EXPECT_EQ(CopiedUsers(*b), ServerUsers(*a));
    EXPECT_TRUE(ServerUsers(*a).contains(QStringLiteral("%1 после сбоя -").arg(b->Engine->GetNewID(-1))));
    EXPECT_EQ(a->Transport->BatchIds.size(), 1);
    EXPECT_EQ(b->Transport->BatchIds.size(), 1);
}

// The server dies while a long batch holds its edits uncommitted, after another user's commit
// made the server record how far the change log has come: the record counts committed rows
// only, so the restart serves the database as the one it was, and the cut batch is sent again
// whole with nothing refused.
TEST_F(PollingCrash, ACrashDuringALongBatchIsNotTakenForARestore)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    const QStringList names = Names(u"долгая правка"_s, 1000);
    AddUsers(*a, names);
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    Catchup(*a);
    const qint64 epoch = a->Engine->ServerEpoch();
    ASSERT_GT(epoch, 0);
    for (const QString &name : names)
        a->Users->FindByField(u"NAME"_s, TFieldValue(name))->SetField(u"ROLE_USER"_s, TFieldValue(u"правка до сбоя"_s));

    // After its edits the batch reads for seconds, so the crash comes while they wait for the commit.
    a->Transport->AppendToNextBatch =
        u"SELECT COUNT(*) AS N FROM RDB$RELATION_FIELDS A, RDB$RELATION_FIELDS B, (SELECT FIRST 16 1 AS X FROM RDB$RELATION_FIELDS) C"_s;
    std::optional<std::pair<bool, QString>> first;
    a->Engine->SaveAll([&](bool AOk, const QString &AError) { first = std::make_pair(AOk, AError); });
    Row(*b->Values, 1)->SetField(u"V_VARCHAR"_s, TFieldValue(u"правка B во время пакета"_s));
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));
    const auto committed = [&] {
        return ServerRows(*b, u"SELECT MAX(LAST_VERSION) AS P FROM LOG_TABLE_VERSION"_s)[0].Find(u"P")->AsInt64();
    };
    const qint64 position = committed();
    qint64 recorded = 0;
    ASSERT_TRUE(PumpMainUntil([&] {
        recorded = RecordedLogPosition();
        return recorded >= position || first.has_value();
    }, 20000));
    ASSERT_FALSE(first.has_value()) << "the batch ended before the crash";
    EXPECT_LE(recorded, committed()) << "the server recorded rows that were not committed";
    Crash();
    ASSERT_TRUE(PumpMainUntil([&] { return first.has_value(); }));
    EXPECT_FALSE(first->first);

    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    EXPECT_EQ(a->Engine->ServerEpoch(), epoch) << "the restarted server took its database for another copy";
    EXPECT_TRUE(a->Engine->RefusedRows().empty());
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
    EXPECT_EQ(ServerRows(*a, u"SELECT COUNT(*) AS N FROM HB_USERS WHERE ROLE_USER = 'правка до сбоя'"_s)[0].Find(u"N")->AsInt64(),
              names.size());
}

// Another program on the busy machine that asks for the port of the killed server, as any
// server listening on a fixed port does, does not get it: the restart finds it free and the
// client logs in again at the same address.
TEST_F(PollingCrash, TheKilledServersPortIsNotGivenToAnotherProgramBeforeTheRestart)
{
    std::unique_ptr<TClient> a = Connect();
    const quint16 port = quint16(QUrl(FServer->Url()).port());
    Crash();
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    const bool taken = TestSupport::BindLoopback(other, port) && ::listen(other, 1) == 0;
    EXPECT_FALSE(taken) << "another program took port " << port << " while the server was down";
    const bool restarted = FServer->Restart();
    ::close(other);
    ASSERT_TRUE(restarted) << FServer->Error().toStdString();
    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    Catchup(*a);
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
}

// Where the server dies during a save: before the batch, while it runs, after it committed,
// during the id mapping and during the read-back of server-filled columns.
enum class TKillAt { BeforeBatch, DuringBatch, AfterCommit, DuringIdMapping, DuringReturnedFields };

struct TKillCase {
    const char *Name;
    TKillAt At;
};

void PrintTo(const TKillCase &ACase, std::ostream *AStream)
{
    *AStream << ACase.Name;
}

class PollingCrashLoop : public PollingCrash, public ::testing::WithParamInterface<TKillCase> {};

TEST_P(PollingCrashLoop, EveryRowExistsOnceWithItsIdsAfterTheRestartAndANewLogin)
{
    std::unique_ptr<TClient> a = Connect();
    GetDataListSQL(a->Users.get())->AddReturningField(u"ADDED"_s);
    const QStringList names = Names(QStringLiteral("сбой %1").arg(QLatin1String(GetParam().Name)), 5);
    AddUsers(*a, names);
    Row(*a->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(QLatin1String(GetParam().Name)));

    TGateTransport &gate = *a->Transport;
    switch (GetParam().At) {
    case TKillAt::BeforeBatch: Crash(); break;
    case TKillAt::DuringBatch: gate.AfterBatchSent = [&gate] { gate.AfterBatchSent = {}; Crash(); }; break;
    case TKillAt::AfterCommit: CrashAfterTheNextCommit(*a); break;
    case TKillAt::DuringIdMapping: gate.GatePrefix = u"OLD_FINDEX"_s; break;
    case TKillAt::DuringReturnedFields: gate.GatePrefix = u"SELECT ID, ADDED FROM HB_USERS"_s; break;
    }
    std::optional<std::pair<bool, QString>> first;
    a->Engine->SaveAll([&](bool AOk, const QString &AError) { first = std::make_pair(AOk, AError); });
    if (!gate.GatePrefix.isEmpty()) {
        ASSERT_TRUE(PumpMainUntil([&] { return !gate.Held.empty(); }));
        Crash();
        gate.GatePrefix.clear();
        gate.Release();
    }
    ASSERT_TRUE(PumpMainUntil([&] { return first.has_value(); }));
    EXPECT_FALSE(first->first);

    ASSERT_NO_FATAL_FAILURE(Restart());
    // The engine learns of the lost session from its first refused call.
    a->Engine->CheckNow();
    ASSERT_TRUE(PumpMainUntil([&] { return a->SessionsLost == 1; }));
    ASSERT_EQ(LoginAndResume(*a), std::make_pair(true, QString()));
    Catchup(*a);
    EXPECT_FALSE(a->Users->HasChanges());
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
    ExpectOnceWithTheServersIds(*a, names);
    for (const QString &name : names)
        EXPECT_FALSE(a->Users->FindByField(u"NAME"_s, TFieldValue(name))->GetField(u"ADDED"_s).IsNull());
    EXPECT_EQ(CopiedUsers(*a), ServerUsers(*a));
    // One batch id for the whole save, however often it was sent.
    EXPECT_EQ(gate.BatchIds.count(gate.BatchIds.value(0)), gate.BatchIds.size());
}

INSTANTIATE_TEST_SUITE_P(Steps, PollingCrashLoop,
                         ::testing::Values(TKillCase{"BeforeBatch", TKillAt::BeforeBatch},
                                           TKillCase{"DuringBatch", TKillAt::DuringBatch},
                                           TKillCase{"AfterCommit", TKillAt::AfterCommit},
                                           TKillCase{"DuringIdMapping", TKillAt::DuringIdMapping},
                                           TKillCase{"DuringReturnedFields", TKillAt::DuringReturnedFields}),
                         [](const auto &info) { return info.param.Name; });

} // namespace
