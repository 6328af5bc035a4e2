/*
 * Merges lists of server changes into a small table that may hold unsaved edits, and compares the
 * outcome as plain text. The fixture keeps the local table, a second table standing in for the
 * server's rows, and a count of how often the merge asked for one. A run makes its local edit
 * first, so that the tracker knows it, then loads the server rows and merges. Each entry of the
 * case table runs twice, as it stands and padded with deletes that lead the merge to map the keys.
 * The single tests cover undo, a key index, observers, missing arguments and a merge that fails
 * halfway.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Parser.h"

#include <gtest/gtest.h>

#include <QHash>

#include <algorithm>

namespace {

using namespace Qt::StringLiterals;

// What one local edit before the merge does to the table "1 a 10 x; 2 b 20 y; 3 c 30 z".
enum class TLocalEdit { None, ModifyRow1, InsertRow7, DeleteRow2, ModifyRow3 };

// The fields follow the order of use: the edit is made, the server rows are loaded, the items are
// merged, and the last two strings are compared.
struct TMergeCase {
    const char *Name;
    TLocalEdit Edit;
    // The server's rows, as the row fetch brings them.
    const char *ServerRows;
    // Merged in list order, so a later item sees what an earlier one did. An update without field
    // names takes every column of the server's row; one with names takes only those, matched
    // whatever their letter case.
    QList<TkvtChangeItem> Items;
    // The live rows after the merge in list order, "ID NAME PRICE NOTE" with "-" for null.
    QString Rows;
    // The rows the tracker reports afterwards, "ID:status" in ID order.
    QString Tracked;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TMergeCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const TMergeCase &ACase, std::ostream *AStream)
{
    *AStream << ACase.Name;
}

TkvtChangeItem Item(qint64 AId, TkvtChangeType AType, QStringList AFields = {})
{
    return TkvtChangeItem{AId, AType, std::move(AFields)};
}

constexpr auto kInsert = TkvtChangeType::dctInsert;
constexpr auto kUpdate = TkvtChangeType::dctUpdate;
constexpr auto kDelete = TkvtChangeType::dctDelete;

// The dash keeps a null apart from an empty string, which would print as nothing at all.
QString Text(const TFieldValue &AValue)
{
    return AValue.IsNull() ? u"-"_s : AValue.AsString();
}

// Rows are not sorted, so the text also fixes where a row stands: an added row is expected at the
// end. A row with ID 5, NAME new, a null PRICE and NOTE n reads "5 new - n".
QString Rows(const TkvtDataList &ATable)
{
    QStringList rows;
    for (const TkvtDataRecord *record : ATable.GetAll())
        rows << QStringList{Text(record->GetField(u"ID"_s)), Text(record->GetField(u"NAME"_s)),
                            Text(record->GetField(u"PRICE"_s)), Text(record->GetField(u"NOTE"_s))}
                    .join(u' ');
    return rows.join(u"; ");
}

QString Tracked(const TkvtDataList &ATable)
{
    QList<std::pair<qint64, QChar>> entries;
    for (qint32 recNo : ATable.ChangeTracker().GetChangedRecNos()) {
        const TkvtDataRecord *record = ATable.FindByRecNo(recNo);
        // A locally deleted row has left the live rows but is still tracked, so its ID has to come
        // from the deleted ones.
        if (!record)
            record = ATable.FindDeletedByRecNo(recNo);
        const TRecordStatus status = ATable.GetRecordStatus(recNo);
        // A status other than inserted or modified prints as D.
        const QChar letter = status == TRecordStatus::rsInserted ? u'I' : status == TRecordStatus::rsModified ? u'M' : u'D';
        entries.append({record ? record->GetInt64(u"ID"_s) : -1, letter});
    }
    // Sorted by ID so that the expected text does not hang on the order in which the tracker lists
    // its records.
    std::sort(entries.begin(), entries.end());
    QStringList texts;
    for (const auto &[id, letter] : entries)
        texts << QString::number(id) + u':' + letter;
    return texts.join(u' ');
}

class DeltaMergeTest : public ::testing::Test {
protected:
    // Loaded rows are the unedited baseline: a case without a local edit expects the tracker to
    // report nothing.
    DeltaMergeTest()
    {
        Load(FLocal, R"([{"ID":1,"NAME":"a","PRICE":10,"NOTE":"x"},{"ID":2,"NAME":"b","PRICE":20,"NOTE":"y"},)"
                     R"({"ID":3,"NAME":"c","PRICE":30,"NOTE":"z"}])");
    }

    static void Load(TkvtDataList &ATable, const char *AJson)
    {
        const Json::Value rows = Json::Parse(QByteArray(AJson));
        ATable.LoadFromJSONArray(&rows);
    }

    // Edits go through the table's own methods while tracking is on, which is what makes them
    // local changes to the merge. Each modification touches one column only, so the others of that
    // row stay open to the server's values.
    void Edit(TLocalEdit AEdit)
    {
        switch (AEdit) {
        case TLocalEdit::None: break;
        case TLocalEdit::ModifyRow1: FLocal.FindByField(u"ID"_s, 1)->SetField(u"NAME"_s, u"mine"_s); break;
        case TLocalEdit::ModifyRow3: FLocal.FindByField(u"ID"_s, 3)->SetField(u"NOTE"_s, u"mine"_s); break;
        // Only ID is set; the other columns stay null, hence "7 - - -" in the expected rows.
        case TLocalEdit::InsertRow7: FLocal.Add()->SetField(u"ID"_s, 7); break;
        case TLocalEdit::DeleteRow2: FLocal.Delete(FLocal.FindByField(u"ID"_s, 2)->RecNo()); break;
        }
    }

    // Looks ids up in FServer, counting the questions.
    TkvtDeltaRecordSource Source()
    {
        // The record handed out belongs to FServer, so FServer must not be reloaded during a
        // merge. Leaving an id out of FServer is how a case plays a row that the server no longer
        // has.
        return [this](qint64 AId) -> const TkvtDataRecord * {
            ++FQuestions;
            return FServer.FindByField(u"ID"_s, AId);
        };
    }

    // The table name and version only fill the delta; no expectation here looks at them. The key
    // column goes to the merge as an argument of its own.
    static TkvtChangeDelta Delta(QList<TkvtChangeItem> AItems)
    {
        TkvtChangeDelta delta;
        delta.TableName = u"GOODS"_s;
        delta.NewVersion = 10;
        delta.Items = std::move(AItems);
        return delta;
    }

    TkvtDataList FLocal;
    TkvtDataList FServer;
    // Zero after a merge shows that it got by without asking for a server row.
    int FQuestions = 0;
};

class DeltaMergeCaseTest : public DeltaMergeTest, public ::testing::WithParamInterface<TMergeCase> {};

// Deletes of keys nobody has: with enough of them the merge maps the keys of a list without an
// index instead of scanning it per item, which must change nothing.
QList<TkvtChangeItem> PaddedForTheKeyMap(QList<TkvtChangeItem> AItems)
{
    // Keys 1000 to 1015 occur in no table here. They follow the case's own items, so those are
    // still merged first and in their order; one real item makes a delta of 17.
    for (int i = 0; i < 16; ++i)
        AItems.append(Item(1000 + i, kDelete));
    return AItems;
}

TEST_P(DeltaMergeCaseTest, MergesServerRowsAndKeepsLocalEdits)
{
    const TMergeCase &c = GetParam();
    Edit(c.Edit);
    Load(FServer, c.ServerRows);
    ApplyDeltaToList(&FLocal, Delta(c.Items), u"ID"_s, Source());
    EXPECT_EQ(Rows(FLocal).toStdString(), c.Rows.toStdString());
    EXPECT_EQ(Tracked(FLocal).toStdString(), c.Tracked.toStdString());
    // The merge must leave tracking as it found it and give back the write lock on this thread, or
    // later edits would go unrecorded and other threads would be kept out.
    EXPECT_TRUE(FLocal.IsChangeTrackingEnabled());
    EXPECT_FALSE(FLocal.Lock().IsWriteHeldByCurrentThread());
}

TEST_P(DeltaMergeCaseTest, MappedKeysMergeAlike)
{
    const TMergeCase &c = GetParam();
    Edit(c.Edit);
    Load(FServer, c.ServerRows);
    ApplyDeltaToList(&FLocal, Delta(PaddedForTheKeyMap(c.Items)), u"ID"_s, Source());
    EXPECT_EQ(Rows(FLocal).toStdString(), c.Rows.toStdString());
    EXPECT_EQ(Tracked(FLocal).toStdString(), c.Tracked.toStdString());
}

TEST_F(DeltaMergeTest, KeyMapStepsAsideForDuplicateKeysAndKeysTheMergeChanges)
{
    // Added after the loaded row 2, so only the loaded one may take the server's name; the new row
    // keeps its nulls.
    FLocal.Add()->SetField(u"ID"_s, 2); // a second row 2 after the first
    Load(FServer, R"([{"ID":2,"NAME":"server","PRICE":2,"NOTE":"n"}])");
    ApplyDeltaToList(&FLocal, Delta(PaddedForTheKeyMap({Item(2, kUpdate, {u"NAME"_s})})), u"ID"_s, Source());
    EXPECT_EQ(Rows(FLocal), u"1 a 10 x; 2 server 20 y; 3 c 30 z; 2 - - -"_s) << "the first row of a key, as without a map";

    // The server moved row 3 to key 4; the next item, for key 4, finds that row.
    FLocal.Delete(FLocal.GetAll().back()->RecNo());
    // The source below answers every question with this one row, whatever id is asked. Item 3
    // takes all its columns, ID included, so local row 3 turns into "4 four 3 m". Item 4 must then
    // find that row, which a map still holding the old key 3 would miss.
    TkvtDataList server;
    Load(server, R"([{"ID":4,"NAME":"four","PRICE":3,"NOTE":"m"}])");
    ApplyDeltaToList(&FLocal, Delta(PaddedForTheKeyMap({Item(3, kUpdate), Item(4, kUpdate, {u"NAME"_s})})), u"ID"_s,
                     [&](qint64) -> const TkvtDataRecord * { return server.GetAll().front(); });
    EXPECT_EQ(Rows(FLocal), u"1 a 10 x; 2 server 20 y; 4 four 3 m"_s);
}

// Each column but ID differs from local row 1, "1 a 10 x", so the merged text shows which columns
// were taken: "1 a 11 x" means PRICE alone. The null NOTE checks that a cleared value arrives as
// well.
const char *const kServerRow1 = R"([{"ID":1,"NAME":"server","PRICE":11,"NOTE":null}])";

// The lambda at the end makes Name part of the test's name, so names must be unique and hold no
// spaces or punctuation. In ModifiedRowTakesTheColumnsTheUserDidNotEdit the local NAME is "mine"
// and the server sends "server", 11 and null: the row becomes "1 mine 11 -" and is still tracked
// as 1:M.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaMergeCaseTest,
    ::testing::Values(
        TMergeCase{"ListedFieldsOnly", TLocalEdit::None, kServerRow1, {Item(1, kUpdate, {u"PRICE"_s})},
                   u"1 a 11 x; 2 b 20 y; 3 c 30 z"_s, u""_s},
        TMergeCase{"ListedFieldClearedOnServer", TLocalEdit::None, kServerRow1, {Item(1, kUpdate, {u"note"_s, u"PRICE"_s})},
                   u"1 a 11 -; 2 b 20 y; 3 c 30 z"_s, u""_s},
        TMergeCase{"ListedFieldTheServerLacks", TLocalEdit::None, kServerRow1, {Item(1, kUpdate, {u"COLOR"_s})},
                   u"1 a 10 x; 2 b 20 y; 3 c 30 z"_s, u""_s},
        TMergeCase{"UpdateWithoutListTakesEveryColumn", TLocalEdit::None, kServerRow1, {Item(1, kUpdate)},
                   u"1 server 11 -; 2 b 20 y; 3 c 30 z"_s, u""_s},
        TMergeCase{"InsertAddsAnUntrackedRow", TLocalEdit::None, R"([{"ID":5,"NAME":"new","PRICE":null,"NOTE":"n"}])",
                   {Item(5, kInsert)}, u"1 a 10 x; 2 b 20 y; 3 c 30 z; 5 new - n"_s, u""_s},
        TMergeCase{"InsertOfAKnownKeyUpdatesInPlace", TLocalEdit::None, kServerRow1, {Item(1, kInsert)},
                   u"1 server 11 -; 2 b 20 y; 3 c 30 z"_s, u""_s},
        TMergeCase{"InsertThenUpdateOfTheSameRow", TLocalEdit::None, R"([{"ID":5,"NAME":"new","PRICE":1,"NOTE":"n"}])",
                   {Item(5, kInsert), Item(5, kUpdate, {u"NAME"_s})}, u"1 a 10 x; 2 b 20 y; 3 c 30 z; 5 new 1 n"_s, u""_s},
        TMergeCase{"DeleteRemovesUntracked", TLocalEdit::None, "[]", {Item(2, kDelete)}, u"1 a 10 x; 3 c 30 z"_s, u""_s},
        TMergeCase{"DeleteOfAnUnknownKey", TLocalEdit::None, "[]", {Item(9, kDelete)},
                   u"1 a 10 x; 2 b 20 y; 3 c 30 z"_s, u""_s},
        TMergeCase{"RowTheServerNoLongerHas", TLocalEdit::None, "[]", {Item(1, kUpdate), Item(6, kInsert)},
                   u"1 a 10 x; 2 b 20 y; 3 c 30 z"_s, u""_s},
        TMergeCase{"ModifiedRowTakesTheColumnsTheUserDidNotEdit", TLocalEdit::ModifyRow1, kServerRow1, {Item(1, kUpdate)},
                   u"1 mine 11 -; 2 b 20 y; 3 c 30 z"_s, u"1:M"_s},
        TMergeCase{"ModifiedRowTakesTheListedColumnsTheUserDidNotEdit", TLocalEdit::ModifyRow1, kServerRow1,
                   {Item(1, kUpdate, {u"name"_s, u"PRICE"_s})}, u"1 mine 11 x; 2 b 20 y; 3 c 30 z"_s, u"1:M"_s},
        TMergeCase{"ModifiedRowIsNotDeleted", TLocalEdit::ModifyRow1, "[]", {Item(1, kDelete)},
                   u"1 mine 10 x; 2 b 20 y; 3 c 30 z"_s, u"1:M"_s},
        TMergeCase{"InsertedRowIsNotOverwritten", TLocalEdit::InsertRow7, R"([{"ID":7,"NAME":"server","PRICE":1,"NOTE":"n"}])",
                   {Item(7, kInsert)}, u"1 a 10 x; 2 b 20 y; 3 c 30 z; 7 - - -"_s, u"7:I"_s},
        TMergeCase{"LocallyDeletedRowIsNotAddedAgain", TLocalEdit::DeleteRow2, R"([{"ID":2,"NAME":"server","PRICE":2,"NOTE":"n"}])",
                   {Item(2, kUpdate)}, u"1 a 10 x; 3 c 30 z"_s, u"2:D"_s},
        TMergeCase{"OtherRowsKeepTheirTrackedEdits", TLocalEdit::ModifyRow3, kServerRow1, {Item(1, kUpdate, {u"NAME"_s})},
                   u"1 server 10 x; 2 b 20 y; 3 c 30 mine"_s, u"3:M"_s}),
    [](const auto &info) { return info.param.Name; });

TEST_F(DeltaMergeTest, AnEditedColumnKeepsItsTrackedChangeWhileTheOthersComeIn)
{
    Edit(TLocalEdit::ModifyRow1);
    Load(FServer, R"([{"ID":1,"NAME":"server","PRICE":11,"NOTE":"s"}])");
    ApplyDeltaToList(&FLocal, Delta({Item(1, kUpdate, {u"PRICE"_s, u"NOTE"_s})}), u"ID"_s, Source());
    const qint32 recNo = FLocal.FindByField(u"ID"_s, 1)->RecNo();
    EXPECT_EQ(Rows(FLocal), u"1 mine 11 s; 2 b 20 y; 3 c 30 z"_s);
    // The tracker reports field names in lower case. PRICE and NOTE must be missing here, or
    // merged values would count as the user's edits.
    EXPECT_EQ(FLocal.ChangeTracker().GetModifiedFields(recNo), QStringList{u"name"_s});
    // Undoing the edit brings back what the row had before it, not the merged columns' old values.
    FLocal.ChangeTracker().UndoRecord(recNo);
    EXPECT_EQ(Rows(FLocal), u"1 a 11 s; 2 b 20 y; 3 c 30 z"_s);
}

TEST_F(DeltaMergeTest, AModifiedRowWhoseEditsTheTrackerForgotIsLeftWhole)
{
    // With room for one change, the edit of row 3 pushes out that of row 1. Row 1 then still
    // counts as modified, but nothing tells which column the user changed.
    FLocal.ChangeTracker().SetMaxHistorySize(1);
    Edit(TLocalEdit::ModifyRow1);
    Edit(TLocalEdit::ModifyRow3);
    const qint32 recNo = FLocal.FindByField(u"ID"_s, 1)->RecNo();
    // These two checks secure the starting point; without it the merge below would prove nothing
    // about forgotten edits.
    ASSERT_EQ(FLocal.GetRecordStatus(recNo), TRecordStatus::rsModified);
    ASSERT_TRUE(FLocal.ChangeTracker().GetModifiedFields(recNo).isEmpty());
    Load(FServer, kServerRow1);
    ApplyDeltaToList(&FLocal, Delta({Item(1, kUpdate)}), u"ID"_s, Source());
    // Any column of row 1 might be the user's, so none of the server's values is taken, not even
    // the PRICE of 11.
    EXPECT_EQ(Rows(FLocal), u"1 mine 10 x; 2 b 20 y; 3 c 30 mine"_s);
}

TEST_F(DeltaMergeTest, TableWithoutTrackingIsMergedAlikeAndStaysUntracked)
{
    FLocal.DisableChangeTracking();
    Load(FServer, R"([{"ID":1,"NAME":"server","PRICE":11,"NOTE":"s"},{"ID":8,"NAME":"new","PRICE":8,"NOTE":"n"}])");
    ApplyDeltaToList(&FLocal, Delta({Item(1, kUpdate, {u"NAME"_s}), Item(8, kInsert), Item(3, kDelete)}), u"ID"_s, Source());
    EXPECT_EQ(Rows(FLocal), u"1 server 10 x; 2 b 20 y; 8 new 8 n"_s);
    EXPECT_FALSE(FLocal.IsChangeTrackingEnabled());
    // Switching tracking on again must not turn up the merged rows as local changes.
    FLocal.EnableChangeTracking();
    EXPECT_FALSE(FLocal.HasChanges());
}

TEST_F(DeltaMergeTest, KeyIndexFindsRowsTheMergeAddedAndForgetsRowsItDeleted)
{
    // Created before the merge, so the index has to follow each row that the merge adds or
    // removes.
    FLocal.CreateIndex(u"ID"_s);
    Load(FServer, R"([{"ID":5,"NAME":"new","PRICE":5,"NOTE":"n"},{"ID":6,"NAME":"six","PRICE":6,"NOTE":"s"}])");
    // Row 5 is added, updated and deleted within one delta, row 6 stays, and row 1 was there from
    // the start. The index must have dropped 5 and 1 and know 6.
    ApplyDeltaToList(&FLocal, Delta({Item(5, kInsert), Item(6, kInsert), Item(5, kUpdate, {u"PRICE"_s}), Item(5, kDelete),
                                     Item(1, kDelete)}),
                     u"ID"_s, Source());
    EXPECT_EQ(Rows(FLocal), u"2 b 20 y; 3 c 30 z; 6 six 6 s"_s);
    EXPECT_FALSE(FLocal.FindByFieldFast(u"ID"_s, 5));
    EXPECT_FALSE(FLocal.FindByFieldFast(u"ID"_s, 1));
    ASSERT_TRUE(FLocal.FindByFieldFast(u"ID"_s, 6));
    EXPECT_EQ(FLocal.FindByFieldFast(u"ID"_s, 6)->GetStr(u"NAME"_s), u"six"_s);
    EXPECT_FALSE(FLocal.HasChanges());
}

TEST_F(DeltaMergeTest, EmptyDeltaNotifiesOnceAndAcceptsNothing)
{
    Edit(TLocalEdit::ModifyRow1);
    int notified = 0;
    struct TProbe {
        int *Count;
        void Changed(QObject *) { ++*Count; }
    } probe{&notified};
    FLocal.Observers().Subscribe(TkvtDataChangeEvent(&probe, &TProbe::Changed));
    ApplyDeltaToList(&FLocal, Delta({}), u"ID"_s, Source());
    // Even a delta without items tells the observers once.
    EXPECT_EQ(notified, 1);
    // The local edit is still pending: merging nothing must not accept it as saved.
    EXPECT_EQ(Tracked(FLocal), u"1:M"_s);
    EXPECT_EQ(FQuestions, 0);
}

TEST_F(DeltaMergeTest, DeletesNeedNoServerRowsAndMissingArgumentsDoNothing)
{
    ApplyDeltaToList(&FLocal, Delta({Item(1, kDelete)}), u"ID"_s, Source());
    // A delete needs only the key, so the source is not asked.
    EXPECT_EQ(FQuestions, 0);
    EXPECT_EQ(FLocal.Count(), 2);

    ApplyDeltaToList(nullptr, Delta({Item(2, kDelete)}), u"ID"_s, Source());
    // A missing source stops the whole merge, even though this delete would have asked it nothing:
    // row 2 stays and the count is still 2.
    ApplyDeltaToList(&FLocal, Delta({Item(2, kDelete)}), u"ID"_s, nullptr);
    EXPECT_EQ(FLocal.Count(), 2);
}

TEST_F(DeltaMergeTest, TableErrorPassesAfterTheLockAndTrackingAreRestored)
{
    // The range makes the second item fail: 50 and 60 lie within 1 to 100, 500 does not. The check
    // runs only because validation on modify is switched on next.
    FLocal.FieldDefs().Add(u"PRICE"_s).AsInteger().SetRange(1, 100);
    FLocal.SetValidateOnModify(true);
    Load(FServer, R"([{"ID":1,"NAME":"ok","PRICE":50,"NOTE":"x"},{"ID":2,"NAME":"bad","PRICE":500,"NOTE":"y"},)"
                  R"({"ID":3,"NAME":"late","PRICE":60,"NOTE":"z"}])");
    int notified = 0;
    struct TProbe {
        int *Count;
        void Changed(QObject *) { ++*Count; }
    } probe{&notified};
    FLocal.Observers().Subscribe(TkvtDataChangeEvent(&probe, &TProbe::Changed));
    EXPECT_THROW(ApplyDeltaToList(&FLocal, Delta({Item(1, kUpdate, {u"PRICE"_s}), Item(2, kUpdate, {u"PRICE"_s}),
                                                  Item(3, kUpdate, {u"PRICE"_s})}),
                                  u"ID"_s, Source()),
                 EkvtValidationError);
    EXPECT_FALSE(FLocal.Lock().IsWriteHeldByCurrentThread());
    EXPECT_TRUE(FLocal.IsChangeTrackingEnabled());
    // What was merged before the error stays and the rest is not reached: row 1 has its 50, row 2
    // keeps 20, and row 3 keeps 30 although its 60 would have passed.
    EXPECT_EQ(Rows(FLocal), u"1 a 50 x; 2 b 20 y; 3 c 30 z"_s);
    // Row 1's new price came from the server, so it must not be left behind as a local change.
    EXPECT_FALSE(FLocal.HasChanges());
    // Row 1's stored price told the observers; the closing notification did not come.
    EXPECT_EQ(notified, 1);
}

} // namespace
