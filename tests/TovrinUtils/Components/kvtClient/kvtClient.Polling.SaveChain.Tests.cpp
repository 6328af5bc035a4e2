// The save chain against a scripted transport: order, id mapping, returned fields, blobs, what
// is accepted, and how failures and lost replies are taken up again.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "kvtClient.Polling.TestTransport.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace PollingTest;
using namespace Qt::StringLiterals;

namespace {

// The view refers to AText, so the text must outlive the parse; a temporary passed by the caller
// does, because it lives to the end of the calling expression.
Json::Value Json(const QString &AText) { return Json::Parse(QStringView(AText)); }

// A committed batch whose last statement read the writer transaction.
Json::Value BatchOk(qint64 ATransaction = 77)
{
    // Two results are given however many statements the batch had. The first test answers five
    // statements with this reply and the engine still finds transaction 77, so tests use it
    // wherever new rows need their ids mapped and the exact list of results does not matter.
    return Json(QStringLiteral(R"({"success":true,"rowsAffected":1,"data":[{"index":0,"success":true,"data":[]},
        {"index":1,"success":true,"data":[{"WRITER_TRANSACTION":%1}]}]})").arg(ATransaction));
}

// Builds the change log's answer that ties temporary ids to server ids. "41:-1" becomes FINDEX 41,
// the server's id, and OLD_FINDEX -1, the client's. The pairs keep their order, which matters
// where one temporary id comes twice, and an empty string gives a successful reply without rows.
Json::Value Mapping(const QString &APairs)   // "41:-1,40:-1"
{
    QStringList rows;
    for (const QString &pair : APairs.split(u',', Qt::SkipEmptyParts))
        rows << QStringLiteral(R"({"FINDEX":%1,"OLD_FINDEX":%2})").arg(pair.section(u':', 0, 0), pair.section(u':', 1, 1));
    return Json(u"{\"success\":true,\"data\":["_s + rows.join(u',') + u"]}"_s);
}

// Success without rows. It settles a batch of updates alone, which asks for no writer transaction,
// and a blob update. As the answer to a lookup by id it means that the server has no such row.
const Json::Value kOk = Reply(R"({"success":true,"data":[]})");

// Holds one engine with two registered tables. Requests pile up in the fake transport until a test
// answers them, and the engine sends its next request from inside that answer, so a test walks the
// chain one reply at a time. Tests that run several cases call SetUp again: the old engine is then
// replaced while the tables it knew are still alive. Log is not emptied by that, so lines of the
// earlier case stay in it.
class SaveChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto timer = std::make_unique<TFakeTimer>();
        // The engine takes the timer over in the next line, so the plain pointer has to be taken
        // first; tests fire the timer through it.
        Timer = timer.get();
        Engine = std::make_unique<TkvtPolling>(nullptr, std::move(timer));
        Transport = std::make_shared<TFakeTransport>();
        Engine->SetupProvider(Transport);
        // Read marks have tests of their own; here they would only add requests.
        Engine->SetReportReadMarks(false);
        Engine->SetOnSaveLog([this](QObject *, const QString &ALine) { Log << ALine; });
        // The loaded rows start as unchanged, so whatever a test later finds tracked comes from
        // its own edits.
        Users = Load(uR"([{"ID":1,"NAME":"a","ADDED":null},{"ID":2,"NAME":"b","ADDED":null},{"ID":3,"NAME":"c","ADDED":null}])"_s);
        Values = Load(uR"([{"ID":1,"V_INTEGER":1,"V_TEXT":null}])"_s);
        // The last argument is the priority, and the lower number is sent first: rows of
        // DEMO_VALUES (10) go ahead of those of HB_USERS (30), although HB_USERS is registered
        // first. Tests in which a user row refers to a new value row through VALUE_ID depend on
        // this order.
        Engine->RegisterTable(u"HB_USERS"_s, u"HB_USERS"_s, u"ID"_s, Users.get(), 30);
        Engine->RegisterTable(u"DEMO_VALUES"_s, u"DEMO_VALUES"_s, u"ID"_s, Values.get(), 10);
    }

    static std::unique_ptr<TkvtDataList> Load(const QString &ARows)
    {
        auto table = std::make_unique<TkvtDataList>();
        const Json::Value rows = Json(ARows);
        table->LoadFromJSONArray(&rows);
        return table;
    }

    // Gives null when no row has the id. After a save a new row is found under its server id and
    // no longer under the temporary one.
    static TkvtDataRecord *Row(TkvtDataList &ATable, qint64 AId) { return ATable.FindByField(u"ID"_s, TFieldValue(AId)); }

    // Adds a row as the application would, with a negative temporary id that the save later swaps
    // for the server's. The record is returned so that a caller can set more fields in the same
    // expression.
    static TkvtDataRecord *Insert(TkvtDataList &ATable, qint64 AId, const QString &AField, const TFieldValue &AValue)
    {
        TkvtDataRecord *record = ATable.Add();
        record->SetField(u"ID"_s, TFieldValue(AId));
        record->SetField(AField, AValue);
        return record;
    }

    // A row that is absent also reads as rsUnchanged, so this result alone does not show that the
    // row exists; Row tells the two cases apart.
    static TRecordStatus Status(TkvtDataList &ATable, qint64 AId)
    {
        const TkvtDataRecord *record = Row(ATable, AId);
        return record ? ATable.GetRecordStatus(record->RecNo()) : TRecordStatus::rsUnchanged;
    }

    // Completed is emptied first, so a value in it afterwards belongs to this save and not to an
    // earlier one. It may be filled before SaveAll returns, when there is nothing to send or when
    // the transport answers at once.
    void Save()
    {
        Completed.reset();
        Engine->SaveAll([this](bool AOk, const QString &AError) { Completed = std::make_pair(AOk, AError); });
    }

    // Gives the index in Transport->Requests of the one unanswered request. Calling it before each
    // answer also checks that the chain never sends a request while another is out. With nothing
    // open it fails the expectation and returns 0, so the test goes on with the first request.
    // Tests in which a poll and a save overlap have to look at Transport->Open() themselves.
    size_t OpenOnly()
    {
        const std::vector<size_t> open = Transport->Open();
        EXPECT_EQ(open.size(), 1u) << "the chain has one request in flight";
        return open.empty() ? 0 : open.front();
    }

    // Owned by Engine and valid only as long as that engine; SetUp points it at the new timer.
    TFakeTimer *Timer = nullptr;
    std::unique_ptr<TkvtPolling> Engine;
    std::shared_ptr<TFakeTransport> Transport;
    std::unique_ptr<TkvtDataList> Users;
    std::unique_ptr<TkvtDataList> Values;
    QStringList Log;
    // Empty while a save runs; then whether everything was saved, and the error text.
    std::optional<std::pair<bool, QString>> Completed;
};

// Follows one save through all its stages: the batch, the id mapping of DEMO_VALUES, that of
// HB_USERS, the returned field, the blob. The order is forced by the ids: the returned field is
// read by server id 41 and the blob is written by server id 500, and neither is known before its
// mapping has been read.
TEST_F(SaveChain, SavesInPriorityOrderMapsIdsReadsReturnedFieldsAndStoresBlobs)
{
    GetDataListSQL(Users.get())->AddReturningField(u"ADDED"_s);
    GetDataListSQL(Values.get())->AddBlobField(u"V_TEXT"_s);
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Users->Delete(Row(*Users, 3)->RecNo());
    Insert(*Values, -2, u"V_INTEGER"_s, TFieldValue(5))->SetField(u"V_TEXT"_s, TFieldValue(u"QUJD"_s));
    ASSERT_TRUE(Engine->HasUnsavedChanges());

    Save();
    const TRequest &batch = Transport->Requests.at(OpenOnly());
    ASSERT_EQ(batch.Kind, TRequest::TKind::Batch);
    EXPECT_FALSE(batch.BatchId.isEmpty());
    // V_TEXT is missing from the first INSERT because a blob field travels in a request of its
    // own. The closing SELECT is there because the batch holds new rows: its transaction number is
    // what later picks this batch's own rows out of the change log. Batches of updates or deletes
    // alone go without it.
    EXPECT_EQ(batch.Statements, (QStringList{u"INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (-2, 5)"_s,
                                             u"INSERT INTO HB_USERS (ID, NAME) VALUES (-1, 'new')"_s,
                                             u"UPDATE HB_USERS SET NAME = 'bee' WHERE ID = 2"_s,
                                             u"DELETE FROM HB_USERS WHERE ID = 3"_s,
                                             u"SELECT CURRENT_TRANSACTION AS WRITER_TRANSACTION FROM RDB$DATABASE"_s}));
    EXPECT_TRUE(Engine->SaveInProgress());
    Transport->Answer(OpenOnly(), BatchOk(77));

    // The range runs from the lowest to the highest temporary id of the table's new rows, here -2
    // to -2. Newest first, so that the first log row met for an id is the one that counts.
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).SQL,
              u"SELECT FINDEX, OLD_FINDEX FROM LOG_SQL WHERE TABLEID = 'DEMO_VALUES' AND TRANSACTION_ID = 77 "
              "AND OLD_FINDEX BETWEEN -2 AND -2 ORDER BY ID DESC"_s);
    Transport->Answer(OpenOnly(), Mapping(u"500:-2"_s));
    // Two log rows for one temporary id: the newest decides.
    Transport->Answer(OpenOnly(), Mapping(u"41:-1,40:-1"_s));
    // 41 and not 40, which shows that the first of the two mapping rows was taken.
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).SQL, u"SELECT ID, ADDED FROM HB_USERS WHERE ID IN (41)"_s);
    Transport->Answer(OpenOnly(), Json(uR"({"success":true,"data":[{"ID":41,"ADDED":"2024-03-05T14:30:15"}]})"_s));

    const TRequest &blob = Transport->Requests.at(OpenOnly());
    ASSERT_EQ(blob.Kind, TRequest::TKind::Params);
    EXPECT_EQ(blob.SQL, u"UPDATE DEMO_VALUES SET V_TEXT = ? WHERE ID = ?"_s);
    ASSERT_EQ(blob.Params.size(), 2u);
    // The value goes as a parameter just as the cell holds it, and the key is the server's 500,
    // not the temporary -2.
    EXPECT_EQ(blob.Params[0].ToString(), u"QUJD"_s);
    EXPECT_EQ(blob.Params[1].ToInt64(), 500);
    Transport->Answer(OpenOnly(), kOk);

    ASSERT_TRUE(Completed.has_value());
    EXPECT_TRUE(Completed->first) << Completed->second.toStdString();
    EXPECT_FALSE(Engine->SaveInProgress());
    EXPECT_FALSE(Engine->HasUnsavedChanges());
    EXPECT_EQ(Engine->GetNewID(-1), 41);
    EXPECT_EQ(Engine->GetNewID(-2), 500);
    // An id that was never mapped comes back as it is, so callers can pass any id through GetNewID
    // without asking first whether it was temporary.
    EXPECT_EQ(Engine->GetNewID(-9), -9);
    ASSERT_NE(Row(*Users, 41), nullptr);
    EXPECT_FALSE(Row(*Users, 41)->GetField(u"ADDED"_s).IsNull());
    EXPECT_EQ(Row(*Users, 3), nullptr);
    EXPECT_EQ(Row(*Values, 500)->GetStr(u"V_TEXT"_s), u"QUJD"_s);
    EXPECT_EQ(Log.first(), u"=== SaveAll started ==="_s);
    EXPECT_TRUE(Log.contains(u"=== HB_USERS IDs: True [41]"_s));
    // The field is registered as V_TEXT but logged as v_text: field names are kept in lower case,
    // which is also how GetModifiedFields and the cells of refused rows name them.
    EXPECT_TRUE(Log.contains(u"=> BLOB UPDATE v_text (key=500, 4 chars b64)..."_s));
    EXPECT_EQ(Log.last(), u"=== SaveAll complete ==="_s);
    EXPECT_TRUE(Transport->Open().empty());
}

// A save may accept only the values its batch carried. Row 2 went out as 'bee' and became 'bee
// two' before the reply; were the whole row marked as saved, the second edit would never reach the
// server.
TEST_F(SaveChain, EditsMadeWhileTheSaveRunsStayTrackedForTheNextSave)
{
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Save();
    Row(*Users, -1)->SetField(u"NAME"_s, TFieldValue(u"newer"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee two"_s));
    Row(*Users, 1)->SetField(u"NAME"_s, TFieldValue(u"ay"_s));
    // This row is not in the batch under way, so the reply must neither map it nor accept it.
    Insert(*Users, -5, u"NAME"_s, TFieldValue(u"later"_s));
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    ASSERT_TRUE(Completed && Completed->first);

    // The insert itself is done, so the row has turned from inserted to modified. Left as inserted
    // it would be sent as a second INSERT, and the server would hold it twice.
    EXPECT_EQ(Status(*Users, 41), TRecordStatus::rsModified);
    EXPECT_EQ(Users->GetModifiedFields(Row(*Users, 41)->RecNo()), QStringList{u"name"_s});
    EXPECT_EQ(Status(*Users, 2), TRecordStatus::rsModified);
    EXPECT_EQ(Status(*Users, 1), TRecordStatus::rsModified);
    EXPECT_EQ(Status(*Users, -5), TRecordStatus::rsInserted);
    EXPECT_EQ(Status(*Users, 3), TRecordStatus::rsUnchanged);

    Save();
    const QStringList next = Transport->Requests.at(OpenOnly()).Statements;
    // The row goes under its server id 41 although the edit was made while it was still -1.
    EXPECT_TRUE(next.contains(u"UPDATE HB_USERS SET NAME = 'newer' WHERE ID = 41"_s)) << next.join(u'\n').toStdString();
    EXPECT_TRUE(next.contains(u"UPDATE HB_USERS SET NAME = 'bee two' WHERE ID = 2"_s));
    EXPECT_TRUE(next.contains(u"UPDATE HB_USERS SET NAME = 'ay' WHERE ID = 1"_s));
    EXPECT_TRUE(next.contains(u"INSERT INTO HB_USERS (ID, NAME) VALUES (-5, 'later')"_s));
}

// The INSERT is already on its way when the row is deleted on the client, so the server ends up
// with a row the client no longer shows. The id still has to be mapped: the delete that follows
// can name the row only as 41.
TEST_F(SaveChain, ARowInsertedAndDeletedWhileTheSaveRunsIsDeletedOnTheServerNext)
{
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    Users->Delete(Row(*Users, -1)->RecNo());
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    ASSERT_TRUE(Completed && Completed->first);
    ASSERT_TRUE(Engine->HasUnsavedChanges());
    Save();
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).Statements, QStringList{u"DELETE FROM HB_USERS WHERE ID = 41"_s});
}

// A batch that was refused and rolled back is settled: nothing is accepted, no id is mapped, and
// nothing of it is kept for a resend. The next save builds its statements from the rows as they
// are then.
TEST_F(SaveChain, ARefusedBatchAcceptsNothingAndTheNextSaveCollectsAnew)
{
    struct TCase {
        const char *Name;
        const char *Reply;
        QString Reason;
    };
    for (const TCase &c : {TCase{"with error", R"({"success":false,"error":"[0] violation of PRIMARY KEY"})",
                                 u"[0] violation of PRIMARY KEY"_s},
                           TCase{"without error", R"({"success":false,"error":""})", u"Unknown server error"_s}}) {
        SCOPED_TRACE(c.Name);
        // Gives the case an engine and tables of its own. Both cases write to the same Log, and
        // the differing reasons keep their lines apart.
        SetUp();
        Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
        Save();
        const QString firstId = Transport->Requests.at(OpenOnly()).BatchId;
        Transport->Answer(OpenOnly(), c.Reply);
        ASSERT_TRUE(Completed.has_value());
        EXPECT_FALSE(Completed->first);
        // A refusal with an empty text still gives the user a reason: the engine puts its own
        // general message in place of the empty one.
        EXPECT_EQ(Completed->second, c.Reason);
        EXPECT_TRUE(Log.contains(u"Batch FAILED: "_s + c.Reason));
        EXPECT_EQ(Status(*Users, -1), TRecordStatus::rsInserted);
        EXPECT_EQ(Engine->GetNewID(-1), -1);

        Row(*Users, -1)->SetField(u"NAME"_s, TFieldValue(u"fixed"_s));
        Save();
        const TRequest &again = Transport->Requests.at(OpenOnly());
        // The text changed from 'new' to 'fixed', so the batch must not reuse the old id: an id
        // stands for one fixed list of statements.
        EXPECT_NE(again.BatchId, firstId);
        EXPECT_EQ(again.Statements.first(), u"INSERT INTO HB_USERS (ID, NAME) VALUES (-1, 'fixed')"_s);
    }
}

// The server refuses a batch over its limit, which its reply tells: the save goes again as
// ordered batches within it, each under an id of its own, and a row of a later batch that refers
// to a new row of an earlier one goes with that row's server id.
TEST_F(SaveChain, ASaveOverTheServersLimitGoesAsOrderedBatchesEachMappingItsOwnIds)
{
    const QString writer = u"SELECT CURRENT_TRANSACTION AS WRITER_TRANSACTION FROM RDB$DATABASE"_s;
    Insert(*Values, -1, u"V_INTEGER"_s, TFieldValue(1));
    Insert(*Values, -2, u"V_INTEGER"_s, TFieldValue(2));
    // The new user row points at the new value row by its temporary id -2. This reference decides
    // which of the two has to be on the server first, and it has to be rewritten once the id of -2
    // is known.
    Insert(*Users, -3, u"NAME"_s, TFieldValue(u"refers"_s))->SetField(u"VALUE_ID"_s, TFieldValue(-2));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Save();
    const TRequest whole = Transport->Requests.at(OpenOnly());
    // Two value rows, one new user, one edited user, and the read of the writer transaction.
    ASSERT_EQ(whole.Statements.size(), 5);
    // The limit counts the transaction read as well, so 3 leaves room for two changes in a batch
    // with new rows. The four changes of this save therefore go as two batches of three
    // statements, where the whole save had been five.
    Transport->Answer(
        OpenOnly(),
        R"({"success":false,"error":"a batch runs at most 3 statements; this one has 5: send them in several batches",)"
        R"("maxStatements":3,"maxBodyBytes":16777216})");
    EXPECT_EQ(Engine->MaxBatchStatements(), 3);

    struct TBatch {
        QStringList Statements;
        qint64 Transaction;
        QString Mapping;
    };
    // For each batch, the statements expected, the transaction its reply tells and the ids its
    // mapping gives. The transactions differ on purpose: a mapping query that used the first
    // batch's 77 for the second batch would fail the check in the loop.
    const TBatch batches[] = {{{u"INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (-1, 1)"_s,
                                u"INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (-2, 2)"_s, writer},
                               77,
                               u"501:-1,502:-2"_s},
                              // The reference to -2 went out with its server id.
                              {{u"INSERT INTO HB_USERS (ID, NAME, VALUE_ID) VALUES (-3, 'refers', 502)"_s,
                                u"UPDATE HB_USERS SET NAME = 'bee' WHERE ID = 2"_s, writer},
                               78,
                               u"41:-3"_s}};
    // Starts with the id of the refused batch, so the loop shows that each part has an id
    // different from that one and from the part before it.
    QStringList ids{whole.BatchId};
    for (const TBatch &expected : batches) {
        SCOPED_TRACE(expected.Transaction);
        // The save is reported once, after the last batch has been mapped, and not after each
        // part.
        EXPECT_FALSE(Completed.has_value());
        const TRequest batch = Transport->Requests.at(OpenOnly());
        EXPECT_FALSE(ids.contains(batch.BatchId));
        ids << batch.BatchId;
        EXPECT_EQ(batch.Statements, expected.Statements);
        Transport->Answer(OpenOnly(), BatchOk(expected.Transaction));
        EXPECT_TRUE(Transport->Requests.at(OpenOnly())
                        .SQL.contains(QStringLiteral("TRANSACTION_ID = %1").arg(expected.Transaction)));
        Transport->Answer(OpenOnly(), Mapping(expected.Mapping));
    }
    ASSERT_TRUE(Completed.has_value());
    EXPECT_EQ(*Completed, std::make_pair(true, QString()));
    EXPECT_FALSE(Engine->HasUnsavedChanges());
    // The client's own copy is rewritten too, not only the statement: the row now refers to 502,
    // the id that -2 received.
    EXPECT_EQ(Row(*Users, 41)->GetInt64(u"VALUE_ID"_s, 0), 502);
    EXPECT_EQ(Engine->GetNewID(-1), 501);
    EXPECT_EQ(Engine->GetNewID(-3), 41);
    EXPECT_TRUE(Transport->Open().empty());
}

// A batch reply that tells a smaller request body: the next batches stay within it, in order.
TEST_F(SaveChain, BatchesStayWithinTheRequestBodyTheServerTold)
{
    // The check further down sets 4096 bytes aside from the body for what surrounds the
    // statements, so 600 bytes are left for the statements themselves. That holds a few of the
    // rows below and far from all 29.
    constexpr qint64 kBody = 4096 + 600;
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"первый"_s));
    Save();
    // The limits come with a reply of success here; the engine learns them from either kind of
    // reply and uses them from the next batch on.
    Transport->Answer(
        OpenOnly(),
        Json(uR"({"success":true,"maxStatements":20000,"maxBodyBytes":%1,"data":[{"index":0,"success":true,"data":[]},
        {"index":1,"success":true,"data":[{"WRITER_TRANSACTION":77}]}]})"_s.arg(kBody)));
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    ASSERT_TRUE(Completed && Completed->first);
    EXPECT_EQ(Engine->MaxBatchBodyBytes(), kBody);

    QStringList expected;
    // The list is built in the order of insertion, and the batches put end to end must give
    // exactly this list: nothing left out, sent twice or moved.
    for (int i = 2; i <= 30; ++i) {
        Insert(*Users, -i, u"NAME"_s, TFieldValue(QStringLiteral("сотрудник номер %1").arg(i)));
        expected << QStringLiteral("INSERT INTO HB_USERS (ID, NAME) VALUES (%1, 'сотрудник номер %2')").arg(-i).arg(i);
    }
    // With a responder set, requests are answered at once, so the whole chain of batches has run
    // by the time Save returns. A mapping query gets all 29 pairs (-2 to 102, up to -30 to 130)
    // whichever batch it asks about.
    Transport->Responder = [](const TRequest &ARequest) -> std::optional<Json::Value> {
        if (ARequest.Kind == TRequest::TKind::Batch)
            return BatchOk(78);
        QStringList pairs;
        for (int i = 2; i <= 30; ++i)
            pairs << QStringLiteral("%1:%2").arg(100 + i).arg(-i);
        return Mapping(pairs.join(u','));
    };
    Save();
    ASSERT_TRUE(Completed.has_value());
    EXPECT_EQ(*Completed, std::make_pair(true, QString()));
    QStringList sent;
    int batches = 0;
    for (const TRequest &request : Transport->Requests) {
        // Requests still holds the first save's batch, which was sent before any limit was known
        // and is not part of this count.
        if (request.Kind != TRequest::TKind::Batch || request.Statements.first().contains(u"'первый'"_s))
            continue;
        ++batches;
        Json::Value statements = Json::Value::Array();
        for (const QString &statement : request.Statements)
            statements.Add(statement);
        // The size is taken in the ASCII form of the JSON, where a Cyrillic letter is written as a
        // six-byte escape. The 14 letters of the name alone take 84 bytes, so a limit measured in
        // characters would let the body grow well past what the server accepts.
        EXPECT_LE(Json::Write(statements, Json::WriteOption::AsciiOnly).size(), kBody - 4096);
        // The last statement of each batch is the read of its transaction and not a row, so it is
        // left out of the comparison.
        sent << request.Statements.mid(0, request.Statements.size() - 1);
    }
    // Guards the test itself: if everything fitted in one or two batches, the size check would
    // prove little.
    EXPECT_GT(batches, 2);
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(Engine->HasUnsavedChanges());
}

// The database server could not run the batch (its files, its space, its connection): no row is
// blamed, nothing is sent again, and every edit stays for the next save.
TEST_F(SaveChain, AFailureOfTheDatabaseServersOwnEndsTheSaveWithItsReasonAndKeepsEveryEdit)
{
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Save();
    // The result at index 1 is marked with the fault "server". Although the index points at the
    // UPDATE of row 2, the engine must not ask whether that row still exists, nor hold it back and
    // send the rest, as it does for a fault of the statement.
    Transport->Answer(
        OpenOnly(),
        R"({"success":false,"error":"[1] the database reported an error about its files; the server's log has the details",)"
        R"("totalStatements":3,"results":[{"index":1,"success":false,"fault":"server",)"
        R"("error":"the database reported an error about its files; the server's log has the details"}]})");
    ASSERT_TRUE(Completed.has_value());
    EXPECT_EQ(*Completed,
              std::make_pair(
                  false, u"[1] the database reported an error about its files; the server's log has the details"_s));
    EXPECT_EQ(Transport->Requests.size(), 1u);
    EXPECT_TRUE(Engine->RefusedRows().empty());
    // The server answered that the batch failed, so its outcome is known. The next save may
    // collect the rows anew and need not repeat this batch under its id.
    EXPECT_FALSE(Engine->BatchOutcomeUnknown());
    EXPECT_EQ(Status(*Users, -1), TRecordStatus::rsInserted);
    EXPECT_EQ(Status(*Users, 2), TRecordStatus::rsModified);

    Save();
    // The insert, the update and the transaction read: the same work as before, with no row left
    // out.
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).Statements.size(), 3);
}

// Every batch fails at its third statement for that row's own fault: the rows are held back one
// by one, at most kMaxResendRounds times; then what ran before the last refusal is saved and the
// save ends naming the refused rows and those it did not send.
TEST_F(SaveChain, ResendsWithoutRefusedRowsAreBoundedAndTheLastSavesWhatRanBeforeTheRefusal)
{
    // Worked through: each refused batch loses its third row, so -3 to -13 go one after another,
    // 11 refusals with a limit of 10 resend rounds. The last batch then carries just -1 and -2,
    // which had run before the refused row, and -14 to -20 are never sent again. That makes 12
    // batches.
    constexpr int kRows = 20;
    for (int i = 1; i <= kRows; ++i)
        Insert(*Users, -i, u"NAME"_s, TFieldValue(QStringLiteral("row %1").arg(i)));
    Transport->Responder = [](const TRequest &ARequest) -> std::optional<Json::Value> {
        if (ARequest.Kind != TRequest::TKind::Batch)
            return Mapping(u"101:-1,102:-2"_s);
        // Any batch with more than two rows and the transaction read fails at index 2, the third
        // row. A batch of -1, -2 and the read has three statements and is accepted, which is how
        // the last one gets through.
        if (ARequest.Statements.size() > 3)
            return Reply(R"({"success":false,"error":"[2] refused","totalStatements":9,)"
                         R"("results":[{"index":2,"success":false,"fault":"statement","error":"refused"}]})");
        return BatchOk();
    };
    Save();
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    const auto batches =
        std::count_if(Transport->Requests.begin(), Transport->Requests.end(),
                      [](const TRequest &ARequest) { return ARequest.Kind == TRequest::TKind::Batch; });
    EXPECT_EQ(batches, TkvtPolling::kMaxResendRounds + 2);
    EXPECT_EQ(Engine->RefusedRows().size(), size_t(TkvtPolling::kMaxResendRounds + 1));
    // The message opens with the row refused first, so the order of the refusals is kept.
    EXPECT_TRUE(Completed->second.startsWith(TkvtPolling::kRefusedRowPrefix + u"HB_USERS -3: [2] refused"_s))
        << Completed->second.toStdString();
    EXPECT_TRUE(Completed->second.contains(TkvtPolling::kUnsentRowsPrefix + u"HB_USERS -14,-15,-16,-17,-18,-19,-20"_s))
        << Completed->second.toStdString();
    EXPECT_EQ(Status(*Users, 101), TRecordStatus::rsUnchanged);
    EXPECT_EQ(Status(*Users, 102), TRecordStatus::rsUnchanged);
    EXPECT_EQ(Status(*Users, -3), TRecordStatus::rsInserted);
    EXPECT_EQ(Status(*Users, -20), TRecordStatus::rsInserted);
    // 18 of the 20 rows are still inserted: the 11 refused and the 7 unsent keep their state, and
    // just the two saved ones have left the list.
    EXPECT_EQ(Users->GetInsertedRecords().size(), size_t(kRows - 2));
}

// A settling save whose batch cannot be finished (its ids could not be read) names the edits made
// meanwhile as unsent; the next save finishes the batch and sends them.
TEST_F(SaveChain, ASettlingSaveThatCannotFinishNamesTheEditsItLeavesUnsent)
{
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    // A transport failure, unlike a refusal, leaves open whether the batch was committed, so the
    // batch is kept for the next save.
    Transport->Fail(OpenOnly(), u"HTTP Error: Operation timed out"_s);
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));

    Save();
    Transport->Answer(OpenOnly(), BatchOk());
    // The batch itself is now known to be committed; what is missing is the server id of -1. The
    // edit of row 2 is not sent in this state and is named in the error, so that the user knows it
    // is still waiting.
    Transport->Fail(OpenOnly(), u"HTTP Error: connection reset"_s);
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    EXPECT_TRUE(Completed->second.contains(TkvtPolling::kUnsentRowsPrefix + u"HB_USERS 2"_s))
        << Completed->second.toStdString();

    Save();
    // The first request of this save is already the mapping query: a batch whose reply has arrived
    // is not sent a second time, and the save goes on where the last one stopped.
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).Statements,
              QStringList{u"UPDATE HB_USERS SET NAME = 'bee' WHERE ID = 2"_s});
    Transport->Answer(OpenOnly(), kOk);
    ASSERT_TRUE(Completed.has_value());
    EXPECT_EQ(*Completed, std::make_pair(true, QString()));
    EXPECT_FALSE(Engine->HasUnsavedChanges());
}

// After a lost reply the rows may already be on the server. Sending them in a new batch could
// insert them twice, so the same statements go again under the same id, and newer edits wait until
// that batch is settled.
TEST_F(SaveChain, ABatchWhoseReplyWasLostIsSentAgainUnderItsIdBeforeAnythingNew)
{
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    // A copy, because it is compared with a later request after more have been added to the
    // transport's list.
    const TRequest first = Transport->Requests.at(OpenOnly());
    Transport->Fail(OpenOnly(), u"HTTP Error: Operation timed out"_s);
    ASSERT_TRUE(Completed && !Completed->first);
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));

    Save();
    const TRequest &resent = Transport->Requests.at(OpenOnly());
    EXPECT_EQ(resent.BatchId, first.BatchId);
    // The statements are those first sent, without the edit of row 2 made since. An id must keep
    // its content: if the server had already run the batch, an edit slipped in here would be taken
    // for saved without having run.
    EXPECT_EQ(resent.Statements, first.Statements);
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    // Settled; the edit made in between follows in a batch of its own.
    EXPECT_FALSE(Completed.has_value());
    const TRequest &rest = Transport->Requests.at(OpenOnly());
    // The batch before is settled, so the later edit gets a new id. Both belong to one call of
    // Save, which reports just once, at the end.
    EXPECT_NE(rest.BatchId, first.BatchId);
    EXPECT_EQ(rest.Statements, QStringList{u"UPDATE HB_USERS SET NAME = 'bee' WHERE ID = 2"_s});
    Transport->Answer(OpenOnly(), kOk);
    ASSERT_TRUE(Completed.has_value());
    EXPECT_TRUE(Completed->first) << Completed->second.toStdString();
    EXPECT_FALSE(Engine->HasUnsavedChanges());
    EXPECT_NE(Row(*Users, 41), nullptr);
}

// A new row read back after its save keeps the server's values only where it had none: its own
// edits made between the lost reply and the resend follow the settled batch, once.
TEST_F(SaveChain, ANewRowsEditsMadeWhileItsBatchWaitedForItsOutcomeFollowItOnce)
{
    // Makes the save read each new row back whole after its id is known, which brings values the
    // server filled in but also the older values of fields edited meanwhile.
    GetDataListSQL(Users.get())->SetReadBackNewRows(true);
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    const TRequest first = Transport->Requests.at(OpenOnly());
    Transport->Fail(OpenOnly(), u"HTTP Error: Operation timed out"_s);
    ASSERT_TRUE(Completed && !Completed->first);
    Row(*Users, -1)->SetField(u"NAME"_s, TFieldValue(u"newer"_s));
    Save();
    // The resend still says 'new' although the row now says 'newer'.
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).Statements, first.Statements);
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).SQL, u"SELECT * FROM HB_USERS WHERE ID IN (41)"_s);
    // The row read back has the NAME of the batch and an ADDED the client never had. ADDED is
    // taken over; NAME must not be, or the user's 'newer' would be replaced by 'new' and lost.
    Transport->Answer(OpenOnly(), Reply(R"({"success":true,"data":[{"ID":41,"NAME":"new","ADDED":"by the server"}]})"));
    ASSERT_FALSE(Completed.has_value()) << "settled without the edit made meanwhile";
    EXPECT_EQ(Row(*Users, 41)->GetStr(u"ADDED"_s), u"by the server"_s);
    // One UPDATE with the newer name, sent after the read-back; the new row is not inserted again.
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).Statements, QStringList{u"UPDATE HB_USERS SET NAME = 'newer' WHERE ID = 41"_s});
    Transport->Answer(OpenOnly(), kOk);
    ASSERT_TRUE(Completed && Completed->first) << Completed->second.toStdString();
    EXPECT_FALSE(Engine->HasUnsavedChanges());
}

// After a lost reply the batch may have committed: a resend the server refuses without running it
// (another user's session, say) keeps it under its id; one the server ran and rolled back ends it.
TEST_F(SaveChain, AResendRefusedBeforeItRanKeepsTheBatchUntilARunSettlesIt)
{
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    const QString id = Transport->Requests.at(OpenOnly()).BatchId;
    Transport->Fail(OpenOnly(), u"HTTP Error: Operation timed out"_s);
    EXPECT_TRUE(Engine->BatchOutcomeUnknown());
    // Twice, because a single refusal could leave the batch pending while a second one dropped it.
    for (int i = 0; i < 2; ++i) {
        Save();
        EXPECT_EQ(Transport->Requests.at(OpenOnly()).BatchId, id);
        // This reply has neither a count of statements nor results, which tells the engine that
        // the batch was not run this time. It says nothing about the first attempt, which may have
        // committed, so the outcome stays unknown and the id is kept.
        Transport->Answer(OpenOnly(), R"({"success":false,"error":"batchId x belongs to a batch of another user"})");
        ASSERT_TRUE(Completed && !Completed->first);
        EXPECT_TRUE(Engine->BatchOutcomeUnknown());
        EXPECT_EQ(Status(*Users, -1), TRecordStatus::rsInserted);
    }
    Save();
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).BatchId, id);
    // Here the reply lists the result of a statement, so the server did run the batch and rolled
    // it back. That could not have happened had the first attempt committed, and the batch is
    // dropped.
    Transport->Answer(OpenOnly(), R"({"success":false,"error":"[0] violation of PRIMARY KEY","totalStatements":2,)"
                                  R"("results":[{"index":0,"success":false,"error":"violation of PRIMARY KEY"}]})");
    ASSERT_TRUE(Completed && !Completed->first);
    EXPECT_FALSE(Engine->BatchOutcomeUnknown());
    Save();
    EXPECT_NE(Transport->Requests.at(OpenOnly()).BatchId, id);
}

// The waiting batch belongs to the user who sent it. Under another session its rows would be saved
// in someone else's name, so it blocks every save, is named to the caller, and goes again once its
// own user is back.
TEST_F(SaveChain, ABatchWaitingForItsOutcomeIsSentAgainOnlyForTheUserWhoSentIt)
{
    Engine->SetSessionUser(1, u"Администратор"_s);
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    const QString id = Transport->Requests.at(OpenOnly()).BatchId;
    Transport->Fail(OpenOnly(), u"HTTP Error: Operation timed out"_s);
    const size_t sent = Transport->Requests.size();

    // 2 is another user and 0, with an empty name, is no user at all; both have to hold the batch
    // back.
    for (qint64 other : {qint64(2), qint64(0)}) {
        Engine->SetSessionUser(other, other ? u"Менеджер"_s : QString());
        EXPECT_EQ(Engine->ForeignBatchUser(), u"Администратор"_s);
        Save();
        EXPECT_EQ(*Completed, std::make_pair(false, TkvtPolling::kForeignBatchText.arg(u"Администратор"_s)));
        std::optional<std::pair<bool, QString>> settled;
        Engine->ResumeAfterLogin([&](bool AOk, const QString &AError) { settled = std::make_pair(AOk, AError); });
        // The save and the resume after a login go through the same check and report the same
        // result.
        EXPECT_EQ(settled, Completed);
        // The refusal is made on the client, without asking the server.
        EXPECT_EQ(Transport->Requests.size(), sent);
    }
    Engine->SetSessionUser(1, u"Администратор"_s);
    EXPECT_TRUE(Engine->ForeignBatchUser().isEmpty());
    Save();
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).BatchId, id);
}

// The server refuses an UPDATE of a row another user deleted meanwhile (the engine's "cannot
// update erased record") and rolls the batch back: when the server has no such row any more it
// leaves the copy and is named, and the rest goes again at once; a row that still exists fails
// the save as it is.
TEST_F(SaveChain, AnEditRefusedForARowDeletedMeanwhileLeavesTheCopyAndTheRestIsSaved)
{
    // Index 1 is the UPDATE of row 2, the second of three statements: the insert of -1, that
    // update, and the transaction read. The index is what leads the engine from the error to the
    // row.
    const QString erased = uR"({"success":false,"error":"[1] cannot update erased record","totalStatements":3,)"
                           uR"("results":[{"index":1,"success":false,"error":"cannot update erased record"}]})"_s;
    QList<std::pair<QString, QList<qint64>>> lost;
    QString lostName;
    Engine->SetOnRowsLost([&](QObject *, const QString &ATable, const QList<qint64> &AIds) {
        lost.append({ATable, AIds});
        // The row has already left the copy, so its last cells come from the engine. The pointer
        // may be null, and value(0) of an empty list gives 0, so neither case breaks the handler.
        const QHash<QString, TFieldValue> *cells = Engine->LostRowCells(ATable, AIds.value(0));
        lostName = cells ? cells->value(u"name"_s).AsString() : QString();
    });
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Save();
    Transport->Answer(OpenOnly(), Json(erased));
    // The error text alone does not prove that the row is gone, so the engine asks the server for
    // it before it drops the user's edit.
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).SQL, u"SELECT ID FROM HB_USERS WHERE ID = 2"_s);
    // An empty answer confirms it. The row leaves the copy and the others go again within the same
    // save.
    Transport->Answer(OpenOnly(), kOk);
    const TRequest &rest = Transport->Requests.at(OpenOnly());
    EXPECT_EQ(rest.Statements.first(), u"INSERT INTO HB_USERS (ID, NAME) VALUES (-1, 'new')"_s);
    EXPECT_EQ(rest.Statements.size(), 2);
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    ASSERT_TRUE(Completed.has_value());
    // Everything still possible was saved, yet the save counts as failed, since an edit was lost
    // and the user has to be told.
    EXPECT_FALSE(Completed->first);
    EXPECT_EQ(Completed->second, u"Rows deleted on the server meanwhile, not saved: HB_USERS 2"_s);
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0], std::make_pair(u"HB_USERS"_s, QList<qint64>{2}));
    EXPECT_EQ(lostName, u"bee"_s);
    EXPECT_EQ(Row(*Users, 2), nullptr);
    EXPECT_NE(Row(*Users, 41), nullptr);
    // The lost row leaves no change behind, or each later save would try the same update again.
    EXPECT_FALSE(Engine->HasUnsavedChanges());

    // The row is still there: it is held back with its edit, named with the server's reason, and
    // the next save collects it anew.
    Row(*Users, 3)->SetField(u"NAME"_s, TFieldValue(u"sea"_s));
    Save();
    const QString id = Transport->Requests.at(OpenOnly()).BatchId;
    Transport->Answer(OpenOnly(), R"({"success":false,"error":"[0] cannot update erased record","totalStatements":1,)"
                                  R"("results":[{"index":0,"success":false,"error":"cannot update erased record"}]})");
    // This time the row is found, so the refusal is the row's own trouble: it stays in the copy
    // with its edit and is reported as refused instead of lost.
    Transport->Answer(OpenOnly(), R"({"success":true,"data":[{"ID":3}]})");
    ASSERT_TRUE(Completed.has_value());
    EXPECT_EQ(*Completed, std::make_pair(false, u"Refused by the server, not saved: HB_USERS 3: [0] cannot update erased record"_s));
    EXPECT_TRUE(Transport->Open().empty()) << "nothing else was left to send";
    EXPECT_EQ(Status(*Users, 3), TRecordStatus::rsModified);
    Save();
    EXPECT_NE(Transport->Requests.at(OpenOnly()).BatchId, id);
}

// One row the server refuses (a column it requires left empty, say) rolls the batch back; the
// rest goes again without it under a new id, and so without the new rows that refer to it. The
// held-back rows keep their edits and are named; the next save sends them again.
TEST_F(SaveChain, ARowTheServerRefusesIsHeldBackWithWhatRefersToItAndTheRestIsSaved)
{
    // An explicit empty value, so the column appears in the INSERT and the server can object to
    // it.
    Insert(*Values, -2, u"V_INTEGER"_s, TFieldValue());
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    // This row has no fault of its own, but it refers to -2, which will not reach the server in
    // this save.
    Insert(*Users, -4, u"NAME"_s, TFieldValue(u"child"_s))->SetField(u"VALUE_ID"_s, TFieldValue(-2));
    Save();
    const TRequest first = Transport->Requests.at(OpenOnly());
    // The new value row, two new users, one edited user, and the transaction read; index 0 in the
    // reply is therefore the value row.
    ASSERT_EQ(first.Statements.size(), 5);
    ASSERT_TRUE(first.Statements[0].startsWith(u"INSERT INTO DEMO_VALUES"_s)) << first.Statements[0].toStdString();
    Transport->Answer(OpenOnly(), R"({"success":false,"error":"[0] validation error for column \"DEMO_VALUES\".\"V_INTEGER\", value \"*** null ***\"",)"
                                  R"("totalStatements":5,"results":[{"index":0,"success":false,"error":"validation error"}]})");

    const TRequest rest = Transport->Requests.at(OpenOnly());
    EXPECT_NE(rest.BatchId, first.BatchId);
    // -1, the edit of row 2 and the transaction read are left. Sent along, -4 would carry a
    // reference to an id the server never gave.
    ASSERT_EQ(rest.Statements.size(), 3);
    EXPECT_EQ(rest.Statements[0], u"INSERT INTO HB_USERS (ID, NAME) VALUES (-1, 'new')"_s);
    EXPECT_EQ(rest.Statements[1], u"UPDATE HB_USERS SET NAME = 'bee' WHERE ID = 2"_s);
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    EXPECT_TRUE(Completed->second.startsWith(u"Refused by the server, not saved: DEMO_VALUES -2: [0] validation error"_s))
        << Completed->second.toStdString();
    EXPECT_TRUE(Completed->second.contains(u"Held back with the new row it refers to: HB_USERS -4"_s)) << Completed->second.toStdString();
    // Both rows are listed, the refused one first and then the one held back because of it, each
    // with its cells so that the caller can show which row is meant.
    ASSERT_EQ(Engine->RefusedRows().size(), 2u);
    EXPECT_EQ(Engine->RefusedRows()[0].LogID, u"DEMO_VALUES"_s);
    EXPECT_EQ(Engine->RefusedRows()[0].Key, -2);
    EXPECT_EQ(Engine->RefusedRows()[1].Cells.value(u"name"_s).AsString(), u"child"_s);
    EXPECT_EQ(Status(*Users, 41), TRecordStatus::rsUnchanged);
    EXPECT_EQ(Status(*Users, 2), TRecordStatus::rsUnchanged);
    EXPECT_EQ(Status(*Values, -2), TRecordStatus::rsInserted);
    EXPECT_EQ(Status(*Users, -4), TRecordStatus::rsInserted);
    EXPECT_TRUE(Engine->HasUnsavedChanges());

    Save();
    // The list describes the latest save and is emptied when a new one starts, before any reply
    // has come.
    EXPECT_TRUE(Engine->RefusedRows().empty());
    const TRequest again = Transport->Requests.at(OpenOnly());
    // The two held-back rows and the transaction read. -1 and row 2 were saved the first time and
    // are not sent again.
    ASSERT_EQ(again.Statements.size(), 3);
    EXPECT_TRUE(again.Statements[0].startsWith(u"INSERT INTO DEMO_VALUES"_s));
    EXPECT_TRUE(again.Statements[1].startsWith(u"INSERT INTO HB_USERS"_s));
}

TEST_F(SaveChain, ARowItsTableCheckRefusesStaysOnTheClientAndTheRestIsSaved)
{
    std::vector<TOperationType> asked;
    // The check runs on the client while the save is collected; an empty text lets the row pass,
    // any other text is the reason to hold it back. It is set under the name in lower case and
    // still applies to HB_USERS, so the case of the table name does not matter.
    Engine->SetRowCheck(u"hb_users"_s, [&asked](const TkvtDataRecord &ARecord, TOperationType AOperation) {
        asked.push_back(AOperation);
        return ARecord.GetStr(u"NAME"_s).isEmpty() ? u"no name"_s : QString();
    });
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Insert(*Users, -3, u"NAME"_s, TFieldValue(u""_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Row(*Users, 3)->SetField(u"NAME"_s, TFieldValue(u""_s));
    Users->Delete(Row(*Users, 1)->RecNo());
    Save();
    const TRequest first = Transport->Requests.at(OpenOnly());
    // Of five changed rows two are held back, which leaves the insert, the update and the delete,
    // with the transaction read after them.
    ASSERT_EQ(first.Statements.size(), 4) << first.Statements.join(u'\n').toStdString();
    EXPECT_EQ(first.Statements[0], u"INSERT INTO HB_USERS (ID, NAME) VALUES (-1, 'new')"_s);
    EXPECT_EQ(first.Statements[1], u"UPDATE HB_USERS SET NAME = 'bee' WHERE ID = 2"_s);
    EXPECT_TRUE(first.Statements[2].startsWith(u"DELETE FROM HB_USERS"_s)) << first.Statements[2].toStdString();
    // Asked about -1, -3, 2 and 3. A deleted row is not checked, so bad content cannot keep it
    // from being deleted.
    EXPECT_EQ(asked.size(), 4u) << "inserted and edited rows only";
    // Written out with one result for each of the four statements, with the transaction in the
    // last.
    Transport->Answer(OpenOnly(), Json(uR"({"success":true,"rowsAffected":1,"data":[{"index":0,"success":true,"data":[]},
        {"index":1,"success":true,"data":[]},{"index":2,"success":true,"data":[]},
        {"index":3,"success":true,"data":[{"WRITER_TRANSACTION":77}]}]})"_s));
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    EXPECT_TRUE(Completed->second.contains(u"Refused by the server, not saved: HB_USERS -3: no name"_s)) << Completed->second.toStdString();
    EXPECT_TRUE(Completed->second.contains(u"Refused by the server, not saved: HB_USERS 3: no name"_s)) << Completed->second.toStdString();
    // Rows stopped on the client are reported in the same list, and with the same wording, as rows
    // the server refused, so callers deal with one kind.
    ASSERT_EQ(Engine->RefusedRows().size(), 2u);
    EXPECT_EQ(Engine->RefusedRows()[0].Reason, u"no name"_s);
    EXPECT_EQ(Status(*Users, 41), TRecordStatus::rsUnchanged);
    EXPECT_EQ(Status(*Users, 2), TRecordStatus::rsUnchanged);
    EXPECT_EQ(Status(*Users, -3), TRecordStatus::rsInserted);
    EXPECT_NE(Status(*Users, 3), TRecordStatus::rsUnchanged);

    // Mended, they go with the next save.
    Row(*Users, -3)->SetField(u"NAME"_s, TFieldValue(u"later"_s));
    Row(*Users, 3)->SetField(u"NAME"_s, TFieldValue(u"cee"_s));
    Save();
    EXPECT_TRUE(Engine->RefusedRows().empty());
    const QStringList again = Transport->Requests.at(OpenOnly()).Statements;
    EXPECT_TRUE(again.contains(u"INSERT INTO HB_USERS (ID, NAME) VALUES (-3, 'later')"_s)) << again.join(u'\n').toStdString();
    EXPECT_TRUE(again.contains(u"UPDATE HB_USERS SET NAME = 'cee' WHERE ID = 3"_s)) << again.join(u'\n').toStdString();
}

TEST_F(SaveChain, RowsFetchedWhileTheSaveRunsAreMergedOnlyAfterIt)
{
    // The client knows version 10 and the server will report 11, which makes the engine read the
    // log and then fetch the changed row.
    Engine->SetInitialVersion(u"HB_USERS"_s, 10);
    Engine->CheckNow();
    Transport->Answer(OpenOnly(), R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","LAST_VERSION":11}]})");
    Transport->Answer(OpenOnly(), R"({"success":true,"data":[{"ID":11,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"}]})");
    // Kept, because once the save starts two requests are open and OpenOnly no longer applies.
    const size_t fetch = OpenOnly();
    Row(*Users, 2)->SetField(u"ADDED"_s, TFieldValue(u"local"_s));
    Save();
    // The newest open request is the batch; the fetch was sent before it.
    const size_t batch = Transport->Open().back();
    // Merged now, the server's NAME would be taken for an edit made during the save.
    Transport->Answer(fetch, R"({"success":true,"data":[{"ID":2,"NAME":"server","ADDED":null}]})");
    EXPECT_EQ(Row(*Users, 2)->GetStr(u"NAME"_s), u"b"_s);
    // The fetched row was not merged, so the version must stay at 10. Moved to 11, the next poll
    // would skip this change and the client would keep the old NAME for good.
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 10);
    Transport->Answer(batch, kOk);
    ASSERT_TRUE(Completed && Completed->first) << Completed->second.toStdString();
    EXPECT_FALSE(Engine->HasUnsavedChanges());

    Engine->CheckNow();
    Transport->Answer(OpenOnly(), R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","LAST_VERSION":11}]})");
    // Starting again from version 10, the same log row is read a second time and its row is now
    // merged.
    EXPECT_TRUE(Transport->Requests.at(OpenOnly()).SQL.endsWith(u"ID > 10 ORDER BY ID"_s));
    Transport->Answer(OpenOnly(), R"({"success":true,"data":[{"ID":11,"FINDEX":2,"FTYPE":"U","SQLS":"NAME"}]})");
    Transport->Answer(OpenOnly(), R"({"success":true,"data":[{"ID":2,"NAME":"server","ADDED":"local"}]})");
    EXPECT_EQ(Row(*Users, 2)->GetStr(u"NAME"_s), u"server"_s);
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 11);
    EXPECT_FALSE(Engine->HasUnsavedChanges());
}

// Without a valid session the server does not run the batch, so it is kept under its id instead of
// being collected anew. ResumeAfterLogin then settles just that batch.
TEST_F(SaveChain, ABatchRefusedForWantOfASessionStaysPendingAndIsSettledAfterTheLogin)
{
    // Two wordings of the refusal, both of which must be recognised; any other error text would be
    // shown as an ordinary failed save.
    for (const char *refusal : {R"({"success":false,"error":"invalid token"})",
                                R"({"success":false,"error":"authentication required: send the token of a login in X-Auth-Token"})"}) {
        SCOPED_TRACE(refusal);
        SetUp();
        int lost = 0;
        Engine->SetOnSessionLost([&](QObject *) { ++lost; });
        Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
        Save();
        const TRequest first = Transport->Requests.at(OpenOnly());
        Transport->Answer(OpenOnly(), refusal);
        ASSERT_TRUE(Completed.has_value());
        EXPECT_EQ(*Completed, std::make_pair(false, TkvtPolling::kSessionLostText));
        EXPECT_TRUE(Engine->SessionLost());
        EXPECT_EQ(lost, 0) << "told from the event loop, not inside the reply";
        // Runs the calls waiting in the main queue until none is left, which is when the handler
        // is called. Put off this way, a handler that opens a login does not run inside the
        // engine's handling of the reply.
        while (Threading::ProcessPendingCalls()) {
        }
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(Status(*Users, -1), TRecordStatus::rsInserted);
        Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));

        std::optional<std::pair<bool, QString>> settled;
        // Clears the lost-session state and sends the waiting batch at once, without a call of
        // Save.
        Engine->ResumeAfterLogin([&](bool AOk, const QString &AError) { settled = std::make_pair(AOk, AError); });
        EXPECT_FALSE(Engine->SessionLost());
        const TRequest &resent = Transport->Requests.at(OpenOnly());
        EXPECT_EQ(resent.BatchId, first.BatchId);
        EXPECT_EQ(resent.Statements, first.Statements);
        Transport->Answer(OpenOnly(), BatchOk());
        Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(*settled, std::make_pair(true, QString()));
        // Only what was pending went; the later edit waits for the application's next save.
        EXPECT_TRUE(Transport->Open().empty());
        EXPECT_EQ(Status(*Users, 41), TRecordStatus::rsUnchanged);
        EXPECT_EQ(Status(*Users, 2), TRecordStatus::rsModified);
        // Settling the batch does not report the lost session a second time.
        EXPECT_EQ(lost, 1);
    }
}

// The batch is committed but its ids are not known, so the save is half done: row 2 is accepted,
// while the new row must stay tracked under -1. The next save reads the ids and does not send the
// batch again.
TEST_F(SaveChain, AFailedIdMappingFailsTheSaveKeepsTheRowsTrackedAndIsTakenUpNextTime)
{
    Engine->SetEnabled(true);
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Save();
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Fail(OpenOnly(), u"HTTP Error: connection reset"_s);
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    EXPECT_TRUE(Completed->second.contains(u"connection reset"_s)) << Completed->second.toStdString();
    EXPECT_EQ(Status(*Users, -1), TRecordStatus::rsInserted);
    // An update needs no mapping, so it is complete with the batch's reply.
    EXPECT_EQ(Status(*Users, 2), TRecordStatus::rsUnchanged);

    // Until the ids are known, polling leaves the table alone: the new row would come in twice.
    Engine->SetInitialVersion(u"HB_USERS"_s, 10);
    // The server reports version 12 against the known 10, which would normally start a read of the
    // log. Nothing is sent and the version stays, so the change is picked up once the ids are
    // mapped.
    Timer->Fire();
    Transport->Answer(OpenOnly(), Reply(R"({"success":true,"data":[{"TABLE_NAME":"HB_USERS","LAST_VERSION":12}]})"));
    EXPECT_TRUE(Transport->Open().empty());
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 10);

    Save();
    const TRequest &retry = Transport->Requests.at(OpenOnly());
    // A query and not a batch; the transaction number 77 was kept from the reply of the earlier
    // save.
    EXPECT_EQ(retry.Kind, TRequest::TKind::Query);
    EXPECT_TRUE(retry.SQL.contains(u"TRANSACTION_ID = 77 AND OLD_FINDEX BETWEEN -1 AND -1"_s));
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    ASSERT_TRUE(Completed && Completed->first) << Completed->second.toStdString();
    EXPECT_EQ(Status(*Users, 41), TRecordStatus::rsUnchanged);
    EXPECT_FALSE(Engine->HasUnsavedChanges());
}

TEST_F(SaveChain, TheBatchsOwnLogRowsAreReadInRangesOfAtMostAThousandIds)
{
    // Odd temporary ids only: the ranges hold even ones too, which are not this call's.
    QList<qint64> ids;
    // With 1001 ids the list runs over the odd numbers from -2001 to -1. The first query takes a
    // thousand of them, -2001 to -3, and the second has -1 alone.
    for (int i = kMaxIdsPerQuery + 1; i >= 1; --i) {
        ids << -(2 * i - 1);
        Insert(*Users, -(2 * i - 1), u"NAME"_s, TFieldValue(u"n"_s));
    }
    std::optional<std::pair<bool, QString>> done;
    Engine->ApplyNewIDsAsync(u"hb_users"_s, ids, [&](bool AOk, const QString &AText) { done = std::make_pair(AOk, AText); }, 77);
    const QString start = u"SELECT FINDEX, OLD_FINDEX FROM LOG_SQL WHERE TABLEID = 'HB_USERS' AND TRANSACTION_ID = 77 AND "_s;
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).SQL, start + u"OLD_FINDEX BETWEEN -2001 AND -3 ORDER BY ID DESC"_s);
    // -2 lies inside the range but was not asked for, so its pair must be passed over; 901 turns
    // up neither in the result nor in GetNewID.
    Transport->Answer(OpenOnly(), Mapping(u"900:-3,901:-2"_s));
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).SQL, start + u"OLD_FINDEX BETWEEN -1 AND -1 ORDER BY ID DESC"_s);
    Transport->Answer(OpenOnly(), Mapping(u"902:-1"_s));
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->first);
    QStringList mapped = done->second.split(u',');
    // The order of the mapped ids is not part of what is promised, so they are sorted before the
    // comparison.
    mapped.sort();
    EXPECT_EQ(mapped, (QStringList{u"900"_s, u"902"_s}));
    EXPECT_EQ(Engine->GetNewID(-2), -2);
    EXPECT_EQ(Engine->GetNewID(-3), 900);
}

// Temporary ids repeat from one save to another, so log rows can be matched only within the
// batch's own transaction. Without that number the engine sends no mapping query at all, fails the
// save and keeps the row tracked under -1.
TEST_F(SaveChain, ABatchReplyWithoutItsTransactionCannotMapIds)
{
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    Transport->Answer(OpenOnly(), kOk);
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    EXPECT_TRUE(Transport->Open().empty());
    EXPECT_EQ(Status(*Users, -1), TRecordStatus::rsInserted);
}

// What follows the batch can fail piece by piece. One failure does not stop the next step, both
// are named in the error, and the next save repeats those two steps without a batch.
TEST_F(SaveChain, FailedReturnedFieldsAndBlobsAreReportedAndOnlyThoseAreSentAgain)
{
    GetDataListSQL(Users.get())->AddReturningField(u"ADDED"_s);
    GetDataListSQL(Values.get())->AddBlobField(u"V_TEXT"_s);
    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Row(*Values, 1)->SetField(u"V_TEXT"_s, TFieldValue(u"QUJD"_s));
    Save();
    Transport->Answer(OpenOnly(), BatchOk());
    Transport->Answer(OpenOnly(), Mapping(u"41:-1"_s));
    Transport->Answer(OpenOnly(), Reply(R"({"success":false,"error":"lock"})"));
    // The blob is still sent after the returned fields have failed, since the two do not depend on
    // each other.
    Transport->Answer(OpenOnly(), Reply(R"({"success":false,"error":"blob too large"})"));
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    EXPECT_TRUE(Completed->second.contains(u"FetchReturningFields: lock"_s)) << Completed->second.toStdString();
    EXPECT_TRUE(Completed->second.contains(u"BLOB UPDATE FAILED (key=1): blob too large"_s));
    EXPECT_TRUE(Engine->HasUnsavedChanges());
    // The row already has its server id 41 and yet counts as inserted, which keeps
    // HasUnsavedChanges true until its returned fields have been read. It is not inserted again.
    EXPECT_EQ(Status(*Users, 41), TRecordStatus::rsInserted);
    EXPECT_EQ(Status(*Values, 1), TRecordStatus::rsModified);

    Save();
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).SQL, u"SELECT ID, ADDED FROM HB_USERS WHERE ID IN (41)"_s);
    Transport->Answer(OpenOnly(), Json(uR"({"success":true,"data":[{"ID":41,"ADDED":"2024-03-05T14:30:15"}]})"_s));
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).Kind, TRequest::TKind::Params);
    Transport->Answer(OpenOnly(), kOk);
    ASSERT_TRUE(Completed && Completed->first) << Completed->second.toStdString();
    EXPECT_FALSE(Engine->HasUnsavedChanges());
}

TEST_F(SaveChain, ATableDestroyedDuringTheSaveIsLeftAloneAndTheOthersAreAccepted)
{
    GetDataListSQL(Values.get())->AddBlobField(u"V_TEXT"_s);
    Insert(*Values, -2, u"V_INTEGER"_s, TFieldValue(5))->SetField(u"V_TEXT"_s, TFieldValue(u"QUJD"_s));
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Save();
    // The table goes while its rows are on their way. The reply then finds no table to map or
    // accept, so neither the mapping query nor the blob update is sent, and the save of the other
    // table still counts as a success.
    Values.reset();
    Transport->Answer(OpenOnly(), BatchOk());
    ASSERT_TRUE(Completed.has_value());
    EXPECT_TRUE(Completed->first) << Completed->second.toStdString();
    EXPECT_TRUE(Transport->Open().empty());
    EXPECT_EQ(Status(*Users, 2), TRecordStatus::rsUnchanged);
}

// Cases that are answered inside the call of SaveAll, without sending anything.
TEST_F(SaveChain, GuardsAnswerAtOnce)
{
    Save();
    // Having nothing to save is a success and not an error.
    ASSERT_TRUE(Completed && Completed->first);
    EXPECT_TRUE(Transport->Requests.empty());
    EXPECT_TRUE(Log.contains(u"No changes to save"_s));

    Insert(*Users, -1, u"NAME"_s, TFieldValue(u"new"_s));
    Save();
    std::optional<QString> second;
    Engine->SaveAll([&](bool, const QString &AError) { second = AError; });
    EXPECT_EQ(second, u"Save already in progress"_s);
    // The refused second call leaves the running save alone, and its own callback is still to
    // come.
    EXPECT_FALSE(Completed.has_value());

    TkvtPolling bare(nullptr, std::make_unique<TFakeTimer>());
    bare.SaveAll([&](bool, const QString &AError) { second = AError; });
    EXPECT_EQ(second, u"Provider not active"_s);

    // Implements the queries but no batch call. The engine has to find this out from the transport
    // it was given and refuse the save, as it would have no way to send the rows together.
    class TQueriesOnly final : public IkvtSQLTransport {
    public:
        void ExecuteSQLAsync(const QString &, TkvtSQLResultProc) override {}
        void ExecuteSQLParamsAsync(const QString &, const std::vector<Rtl::TVariant> &, TkvtSQLResultProc) override {}
    };
    bare.SetupProvider(std::make_shared<TQueriesOnly>());
    bare.SaveAll([&](bool, const QString &AError) { second = AError; });
    EXPECT_EQ(second, u"Batch transport not available"_s);
}

// Priority 0 keeps a table registered but out of the save: its edits do not count as unsaved, do
// not travel, and are not marked as saved when the other tables are.
TEST_F(SaveChain, TablesOfPriorityZeroAreNeitherSentNorAccepted)
{
    auto proxy = Load(uR"([{"ID":1,"NAME":"p"}])"_s);
    Engine->RegisterTable(u"WO_ORDERS"_s, u"WO_ORDERS"_s, u"ID"_s, proxy.get(), 0);
    Row(*proxy, 1)->SetField(u"NAME"_s, TFieldValue(u"edited"_s));
    EXPECT_FALSE(Engine->HasUnsavedChanges());
    Row(*Users, 1)->SetField(u"NAME"_s, TFieldValue(u"ay"_s));
    Save();
    EXPECT_EQ(Transport->Requests.at(OpenOnly()).Statements, QStringList{u"UPDATE HB_USERS SET NAME = 'ay' WHERE ID = 1"_s});
    Transport->Answer(OpenOnly(), kOk);
    ASSERT_TRUE(Completed && Completed->first);
    EXPECT_EQ(Status(*proxy, 1), TRecordStatus::rsModified);
}

TEST_F(SaveChain, DeleteImageLocalChecksNamesAndTakesOnlyTheClearedCellAsSaved)
{
    auto table = Load(uR"([{"ID":1,"NAME":"a","PHOTO":"eA=="},{"ID":2,"NAME":"b","PHOTO":null},{"ID":3,"NAME":"c","PHOTO":"eQ=="}])"_s);
    // This table is not registered with the engine, so the key field that names the row in the
    // WHERE clause is set on the list itself.
    table->SetKeyFieldName(u"ID"_s);
    std::optional<std::pair<bool, QString>> result;
    auto done = [&](bool AOk, const QString &AError) { result = std::make_pair(AOk, AError); };

    // Table and field names become part of the SQL text and cannot be passed as parameters, so a
    // name that is not a plain identifier ends the call before a request is made. One case has the
    // bad table name, the other the bad field name.
    for (const auto &[tableName, field] : {std::pair{u"HB_USERS; DROP TABLE X"_s, u"PHOTO"_s}, std::pair{u"HB_USERS"_s, u"PHOTO=1--"_s}}) {
        Engine->DeleteImageLocal(table.get(), tableName, field, 1, done);
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->first);
        EXPECT_TRUE(result->second.startsWith(u"Invalid identifier: "_s));
    }
    EXPECT_TRUE(Transport->Requests.empty());
    Engine->DeleteImageLocal(table.get(), QString(), u"PHOTO"_s, 1, done);
    EXPECT_EQ(result->second, u"Table and field names required"_s);
    Engine->DeleteImageLocal(nullptr, u"T"_s, u"PHOTO"_s, 1, done);
    EXPECT_EQ(result->second, u"DataList required"_s);

    // Pending edits in rows 2 and 3, to show what clearing a picture does to changes that are
    // already there.
    Row(*table, 2)->SetField(u"NAME"_s, TFieldValue(u"pending"_s));
    Row(*table, 3)->SetField(u"PHOTO"_s, TFieldValue(u"eg=="_s));
    Engine->DeleteImageLocal(table.get(), u"HB_USERS"_s, u"PHOTO"_s, 1, done);
    EXPECT_EQ(Transport->Last().SQL, u"UPDATE HB_USERS SET PHOTO = NULL WHERE ID = 1"_s);
    Transport->Answer(OpenOnly(), kOk);
    ASSERT_TRUE(result && result->first);
    EXPECT_TRUE(Row(*table, 1)->GetField(u"PHOTO"_s).IsNull());
    EXPECT_EQ(Status(*table, 1), TRecordStatus::rsUnchanged);
    // Taking the cleared cell as saved must not touch the rest of the table: the unsent NAME of
    // row 2 is still waiting.
    EXPECT_EQ(Status(*table, 2), TRecordStatus::rsModified);

    Engine->DeleteImageLocal(table.get(), u"HB_USERS"_s, u"PHOTO"_s, 3, done);
    Transport->Answer(OpenOnly(), kOk);
    // The edited picture was row 3's only change, and clearing the cell on the server replaces it.
    // With that cell taken as saved nothing is left to send.
    EXPECT_EQ(Status(*table, 3), TRecordStatus::rsUnchanged);
    EXPECT_EQ(Status(*table, 2), TRecordStatus::rsModified);

    Engine->DeleteImageLocal(table.get(), u"HB_USERS"_s, u"PHOTO"_s, 2, done);
    Transport->Answer(OpenOnly(), Reply(R"({"success":false,"error":"no such column"})"));
    EXPECT_EQ(*result, std::make_pair(false, u"no such column"_s));
}

// The server serves another copy of the database (one put back from an older copy) under a new
// epoch, its change log having grown past the versions known meanwhile: every table is read again
// whole, and an edit of a row the copy holds otherwise stays on the client, refused by the save;
// the edit of a row the copy holds as it was goes out, and the delete of a row the copy lacks is done.
TEST_F(SaveChain, ANewServerEpochReloadsEveryTableAndRefusesEditsOfRowsTheCopyHoldsOtherwise)
{
    // One polling round: the timer fires, and the single version query is answered with the epoch
    // and with the same version for both tables. arg fills both places marked %2 at once. An
    // ASSERT in here ends the lambda and not the test.
    const auto cycle = [this](qint64 AEpoch, qint64 AVersion) {
        Timer->Fire();
        const std::vector<size_t> open = Transport->Open();
        ASSERT_EQ(open.size(), 1u);
        Transport->Answer(open.front(), Json(QStringLiteral(R"({"success":true,"epoch":%1,"data":[)"
                                                            R"({"TABLE_NAME":"HB_USERS","LAST_VERSION":%2},)"
                                                            R"({"TABLE_NAME":"DEMO_VALUES","LAST_VERSION":%2}]})")
                                                 .arg(AEpoch).arg(AVersion)));
    };
    // Two reloads are open at the same time, so the request is picked by its text and not by its
    // place. It returns right after answering, since the answer may change which requests are
    // open.
    const auto answer = [this](const QString &ASql, const QString &AReply) {
        for (size_t index : Transport->Open())
            if (Transport->Requests[index].SQL == ASql) {
                Transport->Answer(index, Json(AReply));
                return;
            }
        ADD_FAILURE() << "no open request " << ASql.toStdString();
    };
    Engine->SetEnabled(true);
    // The first epoch the engine hears of is taken as it is and reloads nothing; only a later
    // change of it does.
    cycle(5, 500);
    EXPECT_EQ(Engine->ServerEpoch(), 5);
    Row(*Users, 2)->SetField(u"NAME"_s, TFieldValue(u"bee"_s));
    Row(*Users, 3)->SetField(u"NAME"_s, TFieldValue(u"cee"_s));
    Users->Delete(Row(*Users, 1)->RecNo());
    cycle(6, 520);
    // Against the client's edits: row 2 is as it was before the edit, row 3 has another NAME, row
    // 1, deleted on the client, is missing, and row 4 is new. These are the cases the save has to
    // tell apart.
    answer(u"SELECT * FROM HB_USERS"_s,
           uR"({"success":true,"data":[{"ID":2,"NAME":"b","ADDED":null},{"ID":3,"NAME":"other","ADDED":null},{"ID":4,"NAME":"new","ADDED":null}]})"_s);
    answer(u"SELECT * FROM DEMO_VALUES"_s, uR"({"success":true,"data":[{"ID":1,"V_INTEGER":7,"V_TEXT":null}]})"_s);
    EXPECT_EQ(Row(*Users, 4)->GetStr(u"NAME"_s), u"new"_s);
    EXPECT_EQ(Row(*Values, 1)->GetInt64(u"V_INTEGER"_s, 0), 7);
    EXPECT_EQ(Row(*Users, 3)->GetStr(u"NAME"_s), u"cee"_s) << "the user's edit stays on the client";
    // A reload also moves the version to the one reported with the new epoch, so polling does not
    // go through the log from 500.
    EXPECT_EQ(Engine->GetCurrentVersion(u"HB_USERS"_s), 520);

    Save();
    const TRequest batch = Transport->Requests.at(OpenOnly());
    // Row 3 is held back on the client and row 1 needs no DELETE, so one statement is left of
    // three changes.
    EXPECT_EQ(batch.Statements, QStringList{u"UPDATE HB_USERS SET NAME = 'bee' WHERE ID = 2"_s}) << batch.Statements.join(u'\n').toStdString();
    Transport->Answer(OpenOnly(), BatchOk());
    ASSERT_TRUE(Completed.has_value());
    EXPECT_FALSE(Completed->first);
    ASSERT_EQ(Engine->RefusedRows().size(), 1u) << Completed->second.toStdString();
    EXPECT_EQ(Engine->RefusedRows()[0].Key, 3);
    EXPECT_EQ(Engine->RefusedRows()[0].Reason, TkvtPolling::kRestoredRowReason);
    EXPECT_EQ(Status(*Users, 3), TRecordStatus::rsModified);
    // The one change left is the edit of row 3; the delete of row 1 was settled without being
    // sent.
    EXPECT_EQ(Users->GetChangeOperationsInOrder().size(), 1) << "the delete of the row the copy lacks is still pending";

    // Undone, the row is read again from the server.
    Users->ChangeTracker().UndoRecord(Row(*Users, 3)->RecNo());
    // Epoch and version are the same as before, and yet the table is asked for whole: with the
    // edit undone, the copy holds the old 'c', which no entry in the change log would correct.
    cycle(6, 520);
    answer(u"SELECT * FROM HB_USERS"_s, uR"({"success":true,"data":[{"ID":2,"NAME":"bee","ADDED":null},{"ID":3,"NAME":"other","ADDED":null},{"ID":4,"NAME":"new","ADDED":null}]})"_s);
    EXPECT_EQ(Row(*Users, 3)->GetStr(u"NAME"_s), u"other"_s);
}

} // namespace
