// The polling state machine against a scripted transport and a hand-driven timer.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "kvtClient.Polling.TestTransport.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace PollingTest;
using namespace Qt::StringLiterals;

namespace {

// A version reply with a single row for HB_USERS. Versions(101) means that the newest logged
// change of that table has ID 101.
Json::Value Versions(qint64 AUsers)
{
    return Reply(QStringLiteral(R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","LAST_VERSION":%1}]})")
                     .arg(AUsers).toUtf8().constData());
}

Json::Value Json(const QString &AText) { return Json::Parse(QStringView(AText)); }

// Gives each test an engine with one registered table of three rows, not yet enabled: a test calls
// SetEnabled itself before it fires the timer.
class Polling : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto timer = std::make_unique<TFakeTimer>();
        // The engine takes ownership of the timer in the next line; this plain pointer is valid
        // only as long as that engine lives.
        Timer = timer.get();
        Engine = std::make_unique<TkvtPolling>(nullptr, std::move(timer));
        Transport = std::make_shared<TFakeTransport>();
        Engine->SetupProvider(Transport);
        // Read marks have tests of their own; here they would only add requests. Where they are
        // on, the first report goes with the first cycle.
        Engine->SetReportReadMarks(false);
        // Zero makes the first report predictable for the tests that switch read marks on; a new
        // engine otherwise draws its own delay.
        Engine->SetFirstReportDelay(0);
        Engine->SetBaseInterval(6000);
        Engine->SetMaxInterval(60000);
        // Notes the table and the number of changes in the delta, so a merge of four log rows
        // appears as "HB_USERS:4".
        Engine->SetOnTableChanged([this](QObject *, const QString &AName, const TkvtChangeDelta &ADelta) {
            Changed << AName + u':' + QString::number(ADelta.Items.size());
        });
        Engine->SetOnPollingCycleComplete([this](QObject *) { ++Cycles; });
        Users = std::make_unique<TkvtDataList>();
        const Json::Value rows = Json(uR"([{"ID":1,"NAME":"a"},{"ID":2,"NAME":"b"},{"ID":3,"NAME":"c"}])"_s);
        Users->LoadFromJSONArray(&rows);
        // The first name is in lower case while the tests ask for "HB_USERS", so they also rely on
        // table names being matched without regard to case.
        Engine->RegisterTable(u"hb_users"_s, u"HB_USERS"_s, u"ID"_s, Users.get(), 10);
    }

    // One timer shot answered with the server's version; the first one only adopts it.
    void Cycle(qint64 AVersion)
    {
        // Fire throws when the timer is stopped, so a cycle can only be run while the engine has
        // its timer active. Log and row requests that follow the version reply are left open for
        // the test to answer.
        Timer->Fire();
        Transport->Answer(OpenRequest(u"SELECT TABLE_NAME"_s), Versions(AVersion));
    }

    // The newest open request of that kind.
    size_t OpenRequest(const QString &AStartsWith) const
    {
        // Walks from the back, because an older request with the same prefix may still be open on
        // purpose.
        const std::vector<size_t> open = Transport->Open();
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            const size_t index = *it;
            if (Transport->Requests[index].SQL.startsWith(AStartsWith))
                return index;
        }
        // ADD_FAILURE does not end the test. The 0 only gives the caller an index to go on with.
        ADD_FAILURE() << "no open request starting with " << AStartsWith.toStdString();
        return 0;
    }

    QString Name(qint64 AId) const
    {
        const TkvtDataRecord *record = Users->FindByField(u"ID"_s, TFieldValue(AId));
        return record ? record->GetStr(u"NAME"_s) : u"<none>"_s;
    }

    TFakeTimer *Timer = nullptr;
    std::unique_ptr<TkvtPolling> Engine;
    std::shared_ptr<TFakeTransport> Transport;
    std::unique_ptr<TkvtDataList> Users;
    QStringList Changed;
    int Cycles = 0;
};

TEST_F(Polling, IdleCyclesDoubleTheIntervalUpToTheMaximumAndAChangeResetsIt)
{
    Engine->SetEnabled(true);
    EXPECT_EQ(Timer->Interval(), 6000);
    // The interval doubles at each third quiet cycle: 6000 becomes 12000 after cycle 3, 24000
    // after cycle 6 and 48000 after cycle 9. After cycle 12 it would be 96000 and is held at the
    // maximum of 60000. The first cycle, which adopts version 100, counts as quiet too.
    const int expected[] = {6000, 6000, 12000, 12000, 12000, 24000, 24000, 24000, 48000,
                            48000, 48000, 60000, 60000, 60000, 60000};
    for (int i = 0; i < int(std::size(expected)); ++i) {
        Cycle(100);
        ASSERT_TRUE(Timer->Active());
        EXPECT_EQ(Timer->Interval(), expected[i]) << "after idle cycle " << i + 1;
    }
    EXPECT_EQ(Transport->Requests.size(), std::size(expected));   // only version queries
    // The completion handler is called only for cycles that brought a change, while CyclesEnded
    // counts quiet ones as well.
    EXPECT_EQ(Cycles, 0);
    EXPECT_EQ(Engine->CyclesEnded(), std::size(expected)) << "quiet cycles count as ended";

    Cycle(101);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":101,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    // The interval is back at its base while the row fetch is still open; the reset does not wait
    // for the merge.
    EXPECT_EQ(Timer->Interval(), 6000);
    Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":true,"data":[{"ID":2,"NAME":"bee"}]})"_s));
    EXPECT_EQ(Name(2), u"bee"_s);
    EXPECT_EQ(Cycles, 1);
    EXPECT_EQ(Engine->CyclesEnded(), std::size(expected) + 1);
}

// Someone at the workstation: quiet cycles keep the base interval, so another user's change
// shows within one cycle; a stretched timer comes back at once when the user returns.
TEST_F(Polling, AnAttendedClientKeepsTheBaseIntervalThroughQuietCycles)
{
    Engine->SetEnabled(true);
    // Eight quiet cycles pass two doublings, after the third and the sixth, so 6000 has become
    // 24000.
    for (int i = 0; i < 8; ++i)
        Cycle(100);
    ASSERT_EQ(Timer->Interval(), 24000) << "unattended, quiet cycles stretch the interval";
    Engine->SetAttended(true);
    EXPECT_TRUE(Timer->Active());
    EXPECT_EQ(Timer->Interval(), 6000) << "the stretched timer restarted at the base interval";
    for (int i = 0; i < 15; ++i) {
        Cycle(100);
        ASSERT_EQ(Timer->Interval(), 6000) << "after attended quiet cycle " << i + 1;
    }
    Engine->SetAttended(false);
    // The quiet cycles of the attended time are not carried over: the count starts again, and the
    // interval first doubles at the third cycle from here.
    const int expected[] = {6000, 6000, 12000};
    for (const int interval : expected) {
        Cycle(100);
        EXPECT_EQ(Timer->Interval(), interval);
    }
}

TEST_F(Polling, AChangeIsReadFromTheLogFetchedAndMergedBeforeTheVersionMoves)
{
    Engine->SetEnabled(true);
    // With no version known yet, the first reply is adopted as it is and no log is read. The rows
    // already in the list are taken to match it.
    Cycle(150);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 150);
    EXPECT_EQ(Transport->Requests[0].SQL,
              u"SELECT TABLE_NAME, LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME IN ('HB_USERS')"_s);

    // 154 is above the known 150, so the log is read for the IDs after 150.
    Cycle(154);
    const size_t log = OpenRequest(u"SELECT * FROM LOG_SQL"_s);
    EXPECT_EQ(Transport->Requests[log].SQL, u"SELECT * FROM LOG_SQL WHERE TABLEID = 'HB_USERS' AND ID > 150 ORDER BY ID"_s);
    // Four log rows lead to a fetch of two ids. Row 2 was updated twice but is asked for once, row
    // 3 was deleted and needs no fetch, and row 7 is new, which gives IN (2,7). The null, empty
    // and oddly spaced SQLS values must not upset the reading.
    Transport->Answer(log, Json(uR"({"success":true,"data":[
        {"ID":151,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"},{"ID":152,"FINDEX":3,"FTYPE":"D","SQLS":null},
        {"ID":153,"FINDEX":7,"FTYPE":"I","SQLS":""},{"ID":154,"FINDEX":2,"FTYPE":"U","SQLS":" NAME ,"}]})"_s));
    const size_t rows = OpenRequest(u"SELECT * FROM HB_USERS"_s);
    EXPECT_EQ(Transport->Requests[rows].SQL, u"SELECT * FROM HB_USERS WHERE ID IN (2,7)"_s);
    // Not merged yet: the known version stays where the merged rows are.
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 150);
    EXPECT_EQ(Cycles, 0);

    Transport->Answer(rows, Json(uR"({"success":true,"data":[{"ID":2,"NAME":"bee"},{"ID":7,"NAME":"g"}]})"_s));
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 154);
    EXPECT_EQ(Name(2), u"bee"_s);
    EXPECT_EQ(Name(3), u"<none>"_s);
    EXPECT_EQ(Name(7), u"g"_s);
    // Merged server rows must not count as local edits, or they would look like changes still to
    // be saved.
    EXPECT_FALSE(Users->HasChanges());
    // The delta holds one item for each log row, so it is 4 although only three different ids are
    // involved.
    EXPECT_EQ(Changed, QStringList{u"HB_USERS:4"_s});
    EXPECT_EQ(Cycles, 1);

    // Nothing moved: one version query, no log read.
    const size_t before = Transport->Requests.size();
    Cycle(154);
    EXPECT_EQ(Transport->Requests.size(), before + 1);
}

// The known version may move only together with the merged rows. If it moved on a failed fetch,
// the next log read would begin after the change and the row would stay stale.
TEST_F(Polling, AFailedRowFetchIsAskedAgainFromTheSameVersion)
{
    Engine->SetEnabled(true);
    Cycle(10);
    Cycle(11);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":11,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    // A refusal by the server: the reply arrives but success is false. Neither the version nor the
    // rows move, and no change is announced.
    Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":false,"error":"lock conflict"})"_s));
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 10);
    EXPECT_EQ(Name(1), u"a"_s);
    EXPECT_TRUE(Changed.isEmpty());

    // The server still says 11 and the engine still knows 10, so the same log range is read again.
    Cycle(11);
    const size_t log = OpenRequest(u"SELECT * FROM LOG_SQL"_s);
    EXPECT_TRUE(Transport->Requests[log].SQL.contains(u"ID > 10 "_s));
    Transport->Answer(log, Json(uR"({"success":true,"data":[{"ID":11,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    // This time there is no reply object at all, and the outcome has to be the same as for a
    // refused query.
    Transport->Fail(OpenRequest(u"SELECT * FROM HB_USERS"_s), u"HTTP Error: timed out"_s);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 10);

    Cycle(11);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":11,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":true,"data":[{"ID":1,"NAME":"ay"}]})"_s));
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 11);
    EXPECT_EQ(Name(1), u"ay"_s);
}

TEST_F(Polling, ATableWhoseRowsAreInFlightIsLeftOutOfTheNextCycle)
{
    Engine->SetEnabled(true);
    Cycle(10);
    Cycle(11);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":11,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    const size_t rows = OpenRequest(u"SELECT * FROM HB_USERS"_s);
    // The version query is still sent and answered, but the newer version 12 starts no second log
    // read while the rows for version 11 are on their way.
    Cycle(12);
    EXPECT_EQ(Transport->Open(), std::vector<size_t>{rows});
    Transport->Answer(rows, Json(uR"({"success":true,"data":[{"ID":1,"NAME":"ay"}]})"_s));
    // Only what was merged counts as known. Change 12 is still above it and is left for a later
    // cycle.
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 11);
    // The second cycle waited for the fetch: it completes with it, once.
    EXPECT_EQ(Cycles, 1);
}

TEST_F(Polling, ARowFetchOlderThanTheMergedOneIsDropped)
{
    Engine->SetEnabled(true);
    Cycle(10);
    Cycle(11);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":11,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    // This fetch belongs to version 11 and is kept open until the newer one has been merged.
    const size_t older = OpenRequest(u"SELECT * FROM HB_USERS"_s);
    // Enabling again starts afresh and does not wait for the fetch in flight.
    Engine->SetEnabled(false);
    Engine->SetEnabled(true);
    // The restarted engine reads the log again although the old fetch is open, so two fetches for
    // row 1 now overlap.
    Cycle(12);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s), Json(uR"({"success":true,"data":[
        {"ID":11,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"},{"ID":12,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":true,"data":[{"ID":1,"NAME":"newer"}]})"_s));
    EXPECT_EQ(Name(1), u"newer"_s);
    // Its version 11 is below the merged 12. Taking it in would put an old name over a newer one,
    // with no log row left to correct it.
    Transport->Answer(older, Json(uR"({"success":true,"data":[{"ID":1,"NAME":"older"}]})"_s));
    EXPECT_EQ(Name(1), u"newer"_s);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 12);
}

TEST_F(Polling, ALowerServerVersionReloadsTheTableAndIsAdopted)
{
    Engine->SetEnabled(true);
    Cycle(500);
    // An edit that has not been saved, made before the reload to see whether it survives.
    Users->FindByField(u"ID"_s, TFieldValue(3))->SetField(u"NAME"_s, TFieldValue(u"local"_s));
    // 20 is below the known 500, so the log cannot tell what changed since. The table is read
    // whole, by a query with no WHERE, and 20 becomes the known version.
    Cycle(20);
    const size_t reload = OpenRequest(u"SELECT * FROM HB_USERS"_s);
    EXPECT_EQ(Transport->Requests[reload].SQL, u"SELECT * FROM HB_USERS"_s);
    Transport->Answer(reload, Json(uR"({"success":true,"data":[{"ID":2,"NAME":"bee"},{"ID":3,"NAME":"sea"},{"ID":9,"NAME":"i"}]})"_s));
    // Row 1 is not in the full reply and is therefore removed. After a reload, absence is the only
    // sign of a deletion.
    EXPECT_EQ(Name(1), u"<none>"_s);
    EXPECT_EQ(Name(2), u"bee"_s);
    EXPECT_EQ(Name(3), u"local"_s);   // a local edit wins
    EXPECT_EQ(Name(9), u"i"_s);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 20);
    // The edited row also keeps its modified status, so it is still waiting to be saved after the
    // reload.
    EXPECT_EQ(Users->GetRecordStatus(Users->FindByField(u"ID"_s, TFieldValue(3))->RecNo()), TRecordStatus::rsModified);
    // A reload counts as activity and leaves the interval at its base.
    EXPECT_EQ(Timer->Interval(), 6000);
}

TEST_F(Polling, RowFetchesUseInListsOfAtMostAThousandIds)
{
    struct TCase {
        const char *Name;
        int Ids;
        int Queries;
    };
    // The two sides of the limit: exactly kMaxIdsPerQuery ids fit into one query, and one id more
    // needs a second.
    for (const TCase &c : {TCase{"at the limit", kMaxIdsPerQuery, 1}, TCase{"one past", kMaxIdsPerQuery + 1, 2}}) {
        SCOPED_TRACE(c.Name);
        // Called again by hand so that each case has a new engine, transport, timer and list.
        // Changed and Cycles are not cleared by SetUp, so checks on them would see what earlier
        // cases left.
        SetUp();
        Engine->SetEnabled(true);
        Cycle(1);
        // Makes room for one log row per id: the log IDs run from 2 to 1 + Ids and the row ids
        // from 101 upward, clear of the three rows in the list.
        Cycle(1 + c.Ids);
        QString log = u"{\"success\":true,\"data\":["_s;
        for (int i = 1; i <= c.Ids; ++i)
            log += QStringLiteral(R"(%1{"ID":%2,"FINDEX":%3,"FTYPE":"I"})").arg(i > 1 ? u"," : u"").arg(1 + i).arg(100 + i);
        Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s), Json(log + u"]}"_s));
        std::vector<size_t> fetches;
        for (size_t index : Transport->Open()) {
            const QString &sql = Transport->Requests[index].SQL;
            ASSERT_TRUE(sql.startsWith(u"SELECT * FROM HB_USERS WHERE ID IN ("_s));
            // A list of n ids has n - 1 commas, and the rest of the query has none.
            EXPECT_LE(sql.count(u','), kMaxIdsPerQuery - 1);
            fetches.push_back(index);
        }
        ASSERT_EQ(int(fetches.size()), c.Queries);
        for (size_t i = 0; i < fetches.size(); ++i) {
            // The parts belong to one change and are merged together. With two queries, the count
            // is still 3 after the first reply and becomes 5 after the second.
            EXPECT_EQ(Users->Count(), 3) << "merged before every part arrived";
            Transport->Answer(fetches[i], Json(QStringLiteral(R"({"success":true,"data":[{"ID":%1,"NAME":"n"}]})").arg(101 + i)));
        }
        EXPECT_EQ(Users->Count(), 3 + c.Queries);
        EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 1 + c.Ids);
    }
}

// A deletion needs only the id from the log row. Both are applied as soon as the log reply is
// handled, which leaves one of the three rows, moves the version to 12 and completes the cycle.
TEST_F(Polling, DeletesAloneNeedNoRowQuery)
{
    Engine->SetEnabled(true);
    Cycle(10);
    Cycle(12);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s), Json(uR"({"success":true,"data":[
        {"ID":11,"FINDEX":1,"FTYPE":"D"},{"ID":12,"FINDEX":2,"FTYPE":"D"}]})"_s));
    EXPECT_TRUE(Transport->Open().empty());
    EXPECT_EQ(Users->Count(), 1);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 12);
    EXPECT_EQ(Cycles, 1);
}

TEST_F(Polling, FailedVersionQueriesAndMalformedLogRowsChangeNothing)
{
    Engine->SetEnabled(true);
    Cycle(10);
    // Here success is the string "true" and not a boolean, and there are no rows. The Fire that
    // follows also shows that the timer was started again, since it throws on a stopped one.
    Timer->Fire();
    Transport->Answer(Transport->Open().back(), Json(uR"({"success":"true","data":[]})"_s));
    Timer->Fire();
    Transport->Fail(Transport->Open().back(), u"HTTP Error: refused"_s);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 10);
    Cycle(11);
    // The log row has no FINDEX, so there is no id to fetch. The version stays at 10, which keeps
    // the range from being passed over.
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s), Json(uR"({"success":true,"data":[{"ID":11,"FTYPE":"U"}]})"_s));
    EXPECT_TRUE(Transport->Open().empty());
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 10);
    EXPECT_TRUE(Timer->Active());
}

TEST_F(Polling, SubscriptionsDriveTheTimerAndTheirVersions)
{
    // A missing transport or data list is refused at once with an exception, and so is registering
    // a table on an engine that has no transport yet.
    EXPECT_THROW(Engine->SetupProvider(nullptr), Rtl::Exception);
    TkvtPolling bare(nullptr, std::make_unique<TFakeTimer>());
    EXPECT_THROW(bare.RegisterTable(u"ay"_s, u"ay"_s, u"ID"_s, Users.get(), 1), Rtl::Exception);
    EXPECT_THROW(Engine->RegisterTable(u"ay"_s, u"ay"_s, u"ID"_s, nullptr, 1), Rtl::Exception);
    // Values below 1000 are raised to 1000.
    Engine->SetBaseInterval(500);
    EXPECT_EQ(Engine->BaseInterval(), 1000);
    Engine->SetBaseInterval(6000);

    Engine->SetEnabled(true);
    EXPECT_TRUE(Timer->Active());
    QStringList seen;
    // A subscription has no data list behind it: its handler gets the delta straight from the log,
    // without a row fetch.
    Engine->Subscribe(u"demo_values"_s, [&](QObject *, const QString &AName, const TkvtChangeDelta &ADelta) {
        seen << AName + u':' + QString::number(ADelta.NewVersion);
    });
    EXPECT_EQ(Engine->SubscriptionCount(), 2);
    // The spelling differs from the subscription on purpose, as names are matched without regard
    // to case. For a name that nobody subscribed to, the call has no effect and the version reads
    // as 0.
    Engine->SetInitialVersion(u"Demo_Values"_s, 40);
    Engine->SetInitialVersion(u"unknown"_s, 7);
    EXPECT_EQ(Engine->GetCurrentVersion(u"DEMO_VALUES"_s), 40);
    EXPECT_EQ(Engine->GetCurrentVersion(u"unknown"_s), 0);

    Timer->Fire();
    // One query covers both tables, with the names in upper case. DEMO_VALUES comes first although
    // HB_USERS was registered earlier.
    EXPECT_TRUE(Transport->Last().SQL.endsWith(u"IN ('DEMO_VALUES','HB_USERS')"_s));
    // The two tables take different paths. DEMO_VALUES goes from 40 to 41 and has its log read,
    // while HB_USERS had no version yet and just adopts 3.
    Transport->Answer(Transport->Open().back(), Json(uR"({"success":true,"data":[
        {"TABLE_NAME":"DEMO_VALUES","LAST_VERSION":41},{"TABLE_NAME":"HB_USERS","LAST_VERSION":3}]})"_s));
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s), Json(uR"({"success":true,"data":[{"ID":41,"FINDEX":5,"FTYPE":"U"}]})"_s));
    EXPECT_EQ(seen, QStringList{u"DEMO_VALUES:41"_s});
    EXPECT_EQ(Engine->GetCurrentVersion(u"DEMO_VALUES"_s), 41);

    Engine->ResetVersions();
    EXPECT_EQ(Engine->GetCurrentVersion(u"DEMO_VALUES"_s), 0);
    Engine->UnregisterAll();
    EXPECT_EQ(Engine->SubscriptionCount(), 1);   // made by Subscribe alone
    // This was the last subscription. With nothing to ask about, the timer stops even though the
    // engine is still enabled.
    Engine->Unsubscribe(u"DEMO_VALUES"_s);
    EXPECT_FALSE(Timer->Active());
}

TEST_F(Polling, ATableDestroyedWhileItsRowsAreFetchedIsNotTouchedAndTheCycleEnds)
{
    Engine->SetEnabled(true);
    Cycle(10);
    Cycle(11);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":11,"FINDEX":1,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    const size_t rows = OpenRequest(u"SELECT * FROM HB_USERS"_s);
    // Destroying the list removes its binding from the engine, so the late reply finds no table to
    // merge into. The cycle must still complete, or it would wait for this fetch for good.
    Users.reset();
    EXPECT_EQ(Engine->FindBinding(u"HB_USERS"_s), nullptr);
    Transport->Answer(rows, Json(uR"({"success":true,"data":[{"ID":1,"NAME":"ay"}]})"_s));
    EXPECT_EQ(Cycles, 1);
    EXPECT_TRUE(Changed.isEmpty());
}

// A cycle is running from the moment the timer fires until its version query is answered. A check
// asked for in between sends no second query, and the timer starts again when the running cycle
// ends.
TEST_F(Polling, CheckNowDuringACycleOnlyStopsTheTimer)
{
    Engine->SetEnabled(true);
    Timer->Fire();
    Engine->CheckNow();
    EXPECT_EQ(Transport->Requests.size(), 1u);
    EXPECT_FALSE(Timer->Active());
    Transport->Answer(0, Versions(5));
    EXPECT_TRUE(Timer->Active());
}

TEST_F(Polling, AdvanceVersionsFetchesEveryLoggedChangeInsteadOfSkippingIt)
{
    Engine->SetEnabled(true);
    Cycle(10);
    bool done = false;
    // The call starts a cycle itself, without a timer shot. Its callback runs only after the
    // fetched rows have been merged, so whoever waits for it can read them.
    Engine->AdvanceVersions({u"HB_USERS"_s}, [&] { done = true; });
    Transport->Answer(Transport->Open().back(), Versions(12));
    // Another user's change and one's own both come in.
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s), Json(uR"({"success":true,"data":[
        {"ID":11,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"},{"ID":12,"FINDEX":3,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    EXPECT_FALSE(done);
    Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s),
                      Json(uR"({"success":true,"data":[{"ID":2,"NAME":"theirs"},{"ID":3,"NAME":"mine"}]})"_s));
    EXPECT_TRUE(done);
    EXPECT_EQ(Name(2), u"theirs"_s);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 12);

    // Asked during a cycle, it waits for a cycle that starts after the call.
    bool second = false;
    // The cycle running now may have asked the server before the caller's change was made, so its
    // end does not satisfy the call. The first reply ends it and a new version query goes out at
    // once; the second reply settles the call.
    Timer->Fire();
    Engine->AdvanceVersions({u"HB_USERS"_s}, [&] { second = true; });
    Transport->Answer(Transport->Open().back(), Versions(12));
    EXPECT_FALSE(second);
    Transport->Answer(Transport->Open().back(), Versions(12));
    EXPECT_TRUE(second);
}

TEST_F(Polling, AdvanceVersionsSkipsOnlyTheInsertsOfTheCallersOwnRows)
{
    Engine->SetEnabled(true);
    Cycle(10);
    // The caller's rows, saved already.
    const Json::Value own = Json(uR"([{"ID":7,"NAME":"mine"},{"ID":8,"NAME":"mine too"}])"_s);
    // Puts rows 7 and 8 into the list as a finished save would leave them, with no pending
    // changes.
    Users->MergeFromJSONArray(&own, u"ID"_s);
    Users->AcceptAllChanges();
    bool done = false;
    // The last argument names the ids the caller has inserted itself, by table. The table is given
    // in lower case here and in upper case further down, and both are matched.
    Engine->AdvanceVersions({u"HB_USERS"_s}, [&] { done = true; }, {{u"hb_users"_s, {7, 8}}});
    Transport->Answer(Transport->Open().back(), Versions(14));
    // The caller's two inserts, another user's insert and another user's edit of an own row.
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s), Json(uR"({"success":true,"data":[
        {"ID":11,"FINDEX":7,"FTYPE":"I"},{"ID":12,"FINDEX":9,"FTYPE":"I"},
        {"ID":13,"FINDEX":8,"FTYPE":"I"},{"ID":14,"FINDEX":7,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    const size_t fetch = OpenRequest(u"SELECT * FROM HB_USERS"_s);
    // The inserts of 7 and 8 are skipped because the list has those rows already. Insert 9 is
    // fetched as another user's row, and 7 is fetched after all because of its later update. The
    // ids stand in the order of the log: 9, then 7.
    EXPECT_EQ(Transport->Requests[fetch].SQL, u"SELECT * FROM HB_USERS WHERE ID IN (9,7)"_s);
    Transport->Answer(fetch, Json(uR"({"success":true,"data":[{"ID":9,"NAME":"theirs"},{"ID":7,"NAME":"edited"}]})"_s));
    EXPECT_TRUE(done);
    EXPECT_EQ(Name(9), u"theirs"_s);
    EXPECT_EQ(Name(7), u"edited"_s);
    EXPECT_EQ(Name(8), u"mine too"_s);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 14);

    // Only own inserts: nothing is fetched or announced, the version moves; the ids are used up.
    Changed.clear();
    // An empty callback is accepted when nobody needs to know about the end.
    Engine->AdvanceVersions({u"HB_USERS"_s}, {}, {{u"HB_USERS"_s, {20}}});
    Transport->Answer(Transport->Open().back(), Versions(15));
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":15,"FINDEX":20,"FTYPE":"I"}]})"_s));
    EXPECT_TRUE(Transport->Open().empty());
    EXPECT_TRUE(Changed.isEmpty());
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 15);
    // The same id is inserted again, now in an ordinary cycle. It is fetched like any other row,
    // because the ids given to AdvanceVersions serve that one call and do not linger.
    Cycle(16);
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":16,"FINDEX":20,"FTYPE":"I"}]})"_s));
    EXPECT_EQ(Transport->Requests[OpenRequest(u"SELECT * FROM HB_USERS"_s)].SQL, u"SELECT * FROM HB_USERS WHERE ID IN (20)"_s);
}

TEST_F(Polling, ARefusedSessionStopsPollingUntilTheApplicationLogsInAgain)
{
    int lost = 0;
    Engine->SetOnSessionLost([&](QObject *) { ++lost; });
    Engine->SetEnabled(true);
    Cycle(100);
    Timer->Fire();
    // This error means that the session is gone, so the engine stops polling. Other errors, such
    // as the lock conflict in an earlier test, leave the timer running.
    Transport->Answer(OpenRequest(u"SELECT TABLE_NAME"_s), R"({"success":false,"error":"invalid token"})");
    EXPECT_TRUE(Engine->SessionLost());
    EXPECT_FALSE(Timer->Active());
    // Runs the calls waiting in the main queue until none is left, so that a notice posted there
    // has arrived before it is counted.
    while (Threading::ProcessPendingCalls()) {
    }
    EXPECT_EQ(lost, 1);
    // Nothing is asked until then, however often a cycle is called for.
    const size_t asked = Transport->Requests.size();
    Engine->CheckNow();
    bool caughtUp = false;
    // The request is not lost: its callback is kept and runs after the login, once the changes
    // have been fetched.
    Engine->AdvanceVersions({u"HB_USERS"_s}, [&] { caughtUp = true; });
    EXPECT_EQ(Transport->Requests.size(), asked);

    // An unsaved edit made while logged out. Logging in again must fetch what others changed
    // without discarding it.
    Users->FindByField(u"ID"_s, TFieldValue(3))->SetField(u"NAME"_s, TFieldValue(u"local"_s));
    bool settled = false;
    // The result is reported before any query has been answered, and the next version query goes
    // out without a timer shot.
    Engine->ResumeAfterLogin([&](bool AOk, const QString &) { settled = AOk; });
    EXPECT_TRUE(settled);
    // The version known before the session was lost is kept, so 101 leads to a log read and not to
    // a mere adoption.
    Transport->Answer(OpenRequest(u"SELECT TABLE_NAME"_s), Versions(101));
    Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                      Json(uR"({"success":true,"data":[{"ID":101,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"}]})"_s));
    Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":true,"data":[{"ID":2,"NAME":"bee"}]})"_s));
    EXPECT_TRUE(caughtUp);
    EXPECT_EQ(Name(2), u"bee"_s);
    EXPECT_EQ(Name(3), u"local"_s);
    EXPECT_TRUE(Timer->Active());
    EXPECT_EQ(lost, 1);
}

// Each report writes to the server's database: a mark that moves with every cycle goes out with
// the first cycle and then once in kReadMarkReportCycles cycles, with the newest version.
TEST_F(Polling, MarksThatMoveEveryCycleAreReportedOnceInSoManyCycles)
{
    Engine->SetReportReadMarks(true);
    Engine->SetEnabled(true);
    // %1 takes the reader's id and %2 the version. The same query that stores the mark also
    // returns whether the server knew this reader.
    const QString mark = QStringLiteral("SELECT 'HB_USERS' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('%1', 'HB_USERS', %2)");
    Cycle(100);
    Transport->Answer(OpenRequest(u"SELECT 'HB_USERS'"_s), R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","WAS_KNOWN":true}]})");
    // Runs a cycle with a change through to its merge, so that a request still open afterwards can
    // only be a report.
    auto changedCycle = [&](qint64 AVersion) {
        Cycle(AVersion);
        Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                          Json(uR"({"success":true,"data":[{"ID":%1,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"}]})"_s.arg(AVersion)));
        Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":true,"data":[{"ID":2,"NAME":"bee"}]})"_s));
    };
    // The first cycle reported 100. The next kReadMarkReportCycles - 1 cycles move the version
    // silently, and the one after them reports 100 + kReadMarkReportCycles; the versions in
    // between are never sent.
    qint64 version = 100;
    for (int i = 1; i < TkvtPolling::kReadMarkReportCycles; ++i) {
        changedCycle(++version);
        ASSERT_TRUE(Transport->Open().empty()) << "a report after " << i << " cycles";
    }
    changedCycle(++version);
    const size_t report = OpenRequest(u"SELECT 'HB_USERS'"_s);
    EXPECT_EQ(Transport->Requests[report].SQL, mark.arg(Engine->ReaderID()).arg(version));
}

// Engines started together report their first marks over their first cycles, each at the cycle
// its delay names and the later reports as usual from there.
TEST_F(Polling, FirstReportsOfEnginesStartedTogetherAreSpreadOverTheirFirstCycles)
{
    // Collects the different delays of 64 new engines. Each must be at least 0 and below
    // kReadMarkFirstReportSpread, and they must not all be equal, or engines started together
    // would report together.
    std::set<int> drawn;
    for (int i = 0; i < 64; ++i) {
        const int delay = TkvtPolling(nullptr, std::make_unique<TFakeTimer>()).FirstReportDelay();
        EXPECT_GE(delay, 0);
        EXPECT_LT(delay, TkvtPolling::kReadMarkFirstReportSpread);
        drawn.insert(delay);
    }
    EXPECT_GT(drawn.size(), 1u) << "every engine drew the same delay";

    const QString mark = QStringLiteral("SELECT 'HB_USERS' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('%1', 'HB_USERS', %2)");
    // The shortest delay that holds a report back at all, and the longest one that can be drawn.
    for (const int delay : {1, TkvtPolling::kReadMarkFirstReportSpread - 1}) {
        SCOPED_TRACE(delay);
        SetUp();
        Engine->SetReportReadMarks(true);
        Engine->SetFirstReportDelay(delay);
        Engine->SetEnabled(true);
        // A delay of d puts the report into cycle d + 1. With a delay of 1, the first cycle is
        // silent and the second one reports.
        Cycle(100);
        for (int i = 0; i < delay; ++i) {
            ASSERT_TRUE(Transport->Open().empty()) << "a report at cycle " << i + 1;
            Cycle(100);
        }
        const size_t first = OpenRequest(u"SELECT 'HB_USERS'"_s);
        EXPECT_EQ(Transport->Requests[first].SQL, mark.arg(Engine->ReaderID()).arg(100));
        Transport->Answer(first, R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","WAS_KNOWN":true}]})");
        // A mark that moves next goes out kReadMarkReportCycles cycles after the first report.
        for (int i = 1; i < TkvtPolling::kReadMarkReportCycles; ++i) {
            // The version moves by one in each cycle, starting at 101. The last step below jumps
            // to 200, which counts as a newer version only while kReadMarkReportCycles is at most
            // 100.
            Cycle(100 + i);
            Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                              Json(uR"({"success":true,"data":[{"ID":%1,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"}]})"_s.arg(100 + i)));
            Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":true,"data":[{"ID":2,"NAME":"bee"}]})"_s));
            ASSERT_TRUE(Transport->Open().empty()) << "a report " << i << " cycles after the first";
        }
        Cycle(200);
        Transport->Answer(OpenRequest(u"SELECT * FROM LOG_SQL"_s),
                          Json(uR"({"success":true,"data":[{"ID":200,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"}]})"_s));
        Transport->Answer(OpenRequest(u"SELECT * FROM HB_USERS"_s), Json(uR"({"success":true,"data":[{"ID":2,"NAME":"bee"}]})"_s));
        // The report carries 200, the version merged in this very cycle, so it is built after the
        // rows have arrived.
        EXPECT_EQ(Transport->Requests[OpenRequest(u"SELECT 'HB_USERS'"_s)].SQL, mark.arg(Engine->ReaderID()).arg(200));
    }
}

TEST_F(Polling, ReadMarksAreReportedWhenTheyMoveAndAForgottenReaderReadsItsTableAgain)
{
    Engine->SetReportReadMarks(true);
    Engine->SetEnabled(true);
    const QString mark = QStringLiteral("SELECT 'HB_USERS' AS TABLE_NAME, WAS_KNOWN FROM LOG_READ_MARK('%1', 'HB_USERS', %2)");
    // First contact: the adopted version is reported.
    Cycle(100);
    const size_t first = OpenRequest(u"SELECT 'HB_USERS'"_s);
    EXPECT_EQ(Transport->Requests[first].SQL, mark.arg(Engine->ReaderID()).arg(100));
    // On first contact it is normal that the server does not know the reader. This answer must not
    // cause a reload, and the quiet cycles that follow would show one as an open request.
    Transport->Answer(first, R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","WAS_KNOWN":false}]})");
    // Unchanged versions are not reported again until the refresh is due, every
    // kReadMarkRefreshCycles cycles.
    for (int i = 2; i < TkvtPolling::kReadMarkRefreshCycles; ++i)
        Cycle(100);
    EXPECT_TRUE(Transport->Open().empty());
    // Counting the first contact as cycle 1, this is cycle kReadMarkRefreshCycles. The mark is
    // sent although it has not moved, so that the server goes on remembering a reader whose table
    // is quiet.
    Cycle(100);
    const size_t refresh = OpenRequest(u"SELECT 'HB_USERS'"_s);
    EXPECT_EQ(Transport->Requests[refresh].SQL, mark.arg(Engine->ReaderID()).arg(100));
    // The server had forgotten the reader: log rows it had not read may be gone.
    Transport->Answer(refresh, R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","WAS_KNOWN":false}]})");
    // The version is still 100, which alone would lead to no request. The reload comes only from
    // the answer before it, and it asks for the whole table because the log may have gaps.
    Cycle(100);
    const size_t reload = OpenRequest(u"SELECT * FROM HB_USERS"_s);
    EXPECT_EQ(Transport->Requests[reload].SQL, u"SELECT * FROM HB_USERS"_s);
    Transport->Answer(reload, Json(uR"({"success":true,"data":[{"ID":1,"NAME":"a"},{"ID":2,"NAME":"bee"}]})"_s));
    EXPECT_EQ(Name(2), u"bee"_s);
    // Row 3 is missing from the reply and is removed, so a deletion whose log row is gone is
    // noticed as well.
    EXPECT_EQ(Name(3), u"<none>"_s);
    // Read whole once: the next cycles are plain again.
    Cycle(100);
    EXPECT_TRUE(Transport->Open().empty());
}

} // namespace
