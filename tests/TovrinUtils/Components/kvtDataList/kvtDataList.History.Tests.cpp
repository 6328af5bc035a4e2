/*
 * Drives a history that listens to a data table, edits the table, and checks which entries appear
 * and what undoing, querying, saving or loading them does. Edits reach the history through the
 * table's change events, so most tests write cells and then read the journal. Changes close
 * together in time merge into one entry, which makes time part of nearly every scenario: a
 * hand-driven clock either stands still to let edits group or is moved on to separate them.
 * Starting rows are put in with recording suspended, so entry counts and sequence numbers cover
 * just the edits under test. Undo, redo and rollback write to the same table with recording off,
 * and the checks compare both the cells and the remaining entries.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.History.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

// A table with its own history on a hand-driven clock; rows added through Row() are not recorded.
class HistoryTest : public ::testing::Test {
protected:
    // The clock is set before a test makes its first change, so entry timestamps and grouping
    // depend on Clock and not on how fast the test runs.
    HistoryTest() { History.SetClock(&Clock); }

    // Builds the row inside ExecuteWithoutHistory, so neither the add nor the two cell writes make
    // entries or use up sequence numbers. The table holds the returned record; after a delete or
    // Clear, find it again with ById() instead of using the old pointer.
    TkvtDataRecord *Row(qint64 AId, const QString &AName)
    {
        TkvtDataRecord *record = nullptr;
        History.ExecuteWithoutHistory([&] {
            record = Table.Add();
            record->SetField(u"ID"_s, AId);
            record->SetField(u"NAME"_s, AName);
        });
        return record;
    }
    // Scans for the first record whose "ID" cell equals the number, or gives nullptr. Tests use it
    // after an undo because a record put back into the table gets a new RecNo, while its "ID" cell
    // returns with the other cells.
    TkvtDataRecord *ById(qint64 AId) const
    {
        for (TkvtDataRecord *record : Table.GetAll())
            if (record->GetInt64(u"ID"_s) == AId)
                return record;
        return nullptr;
    }
    // Needs at least one entry, since back() on an empty container is undefined; tests check
    // EntryCount() first or have just made a change.
    THistoryEntry &Newest() { return *History.Entries().back(); }
    // Past the grouping window, so the next edit starts an entry of its own.
    void Later() { Clock.Advance(10'000); }

    // Members are built in this order and destroyed in reverse, so History goes first, while the
    // Table and the Clock it points to still exist. Keep History last when adding members.
    TClientFormatScope Format{u','};
    // The fixed start time, down to 250 ms, appears literally in the expected JSON export date.
    // Advance() counts milliseconds.
    Threading::ManualClock Clock{0, QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10, 250))};
    TkvtDataList Table;
    TkvtDataListHistory History{&Table};
};

// Makes one entry of each kind. The record from Table.Add() has no "ID" cell, so it is named by
// its RecNo, 3, while the deleted one is named by its "ID" cell, 1. By the time of Clear() rows 2
// and 3 are left, hence the count of 2 in the last description.
TEST_F(HistoryTest, Recording_EachKindOfChangeBecomesAnEntry)
{
    History.SetCurrentUser(u"7"_s, u"Ирина"_s);
    TkvtDataRecord *first = Row(1, u"a"_s);
    Row(2, u"b"_s);

    first->SetField(u"NAME"_s, u"x"_s);
    Later();
    Table.Add();
    Table.Delete(first->RecNo());
    Table.Clear();

    const auto &entries = History.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]->ChangeType(), THistoryChangeType::hctModify);
    EXPECT_EQ(entries[0]->Description(), u"Изменено поле NAME в записи 1"_s);
    EXPECT_EQ(entries[0]->FieldSnapshots().at(0).OldValue(), Rtl::TVariant(u"a"_s));
    EXPECT_EQ(entries[1]->ChangeType(), THistoryChangeType::hctAdd);
    EXPECT_EQ(entries[1]->RecordID(), u"3"_s);
    EXPECT_EQ(entries[1]->Description(), u"Добавлена запись 3"_s);
    ASSERT_NE(entries[1]->RecordSnapshot(), nullptr);
    EXPECT_EQ(entries[2]->ChangeType(), THistoryChangeType::hctDelete);
    EXPECT_EQ(entries[2]->Description(), u"Удалена запись 1"_s);
    // The delete snapshot holds the value at the moment of deletion, "x", not the "a" the row
    // began with.
    EXPECT_EQ(entries[2]->RecordSnapshot()->Value(u"NAME"_s), Rtl::TVariant(u"x"_s));
    EXPECT_EQ(entries[3]->ChangeType(), THistoryChangeType::hctClear);
    EXPECT_EQ(entries[3]->Description(), u"Очищен список (2 записей)"_s);
    EXPECT_TRUE(entries[3]->HasTag(u"_AllRecords"_s));
    for (size_t i = 0; i < entries.size(); ++i) {
        // Numbering starts at 1: the two rows made by Row() took no numbers.
        EXPECT_EQ(entries[i]->SequenceNo(), qint64(i + 1));
        EXPECT_EQ(entries[i]->UserInfo().ToString(), u"Ирина (7)"_s);
    }
}

// Goes through each way of switching recording off and expects no entry at the end. The last
// Clear() runs with recording on but finds the table already emptied by the line before it, and
// clearing nothing is not a change.
TEST_F(HistoryTest, Recording_OffWhileDisabledSuspendedOrClearingAnEmptyTable)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    History.Disable();
    record->SetField(u"NAME"_s, u"b"_s);
    History.Enable();
    History.Suspend();
    record->SetField(u"NAME"_s, u"c"_s);
    History.Resume();
    // The suspension has to end even when the callback throws, and the exception has to reach the
    // caller. If it stayed on, the history would go on ignoring edits without any sign.
    EXPECT_THROW(History.ExecuteWithoutHistory([&] {
        record->SetField(u"NAME"_s, u"d"_s);
        throw Rtl::Exception(u"boom"_s);
    }),
                 Rtl::Exception);
    EXPECT_FALSE(History.Suspended());
    History.ExecuteWithoutHistory([&] { Table.Clear(); });
    Table.Clear();
    EXPECT_EQ(History.EntryCount(), 0);
}

// The edits come at 0, 1000 and 2000 ms and share one entry. NAME goes a to b and later b to c,
// which collapses into a single snapshot from "a" to "c": the first old value and the last new
// value are kept. With QTY and PRICE that makes three snapshots out of four writes.
TEST_F(HistoryTest, Grouping_EditsWithinTheWindowMergeIntoOneEntry)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    record->SetField(u"NAME"_s, u"b"_s);
    Clock.Advance(1000);
    record->SetField(u"QTY"_s, 5);
    Clock.Advance(1000);
    // Written in lower case on purpose: field names match regardless of case, so this updates the
    // NAME snapshot and adds no fourth one.
    record->SetField(u"name"_s, u"c"_s);
    record->SetField(u"PRICE"_s, 2.5);

    ASSERT_EQ(History.EntryCount(), 1);
    EXPECT_EQ(Newest().FieldSnapshots().size(), 3);
    EXPECT_EQ(Newest().Description(), u"Изменено 3 полей в записи 1"_s);
    const TFieldSnapshot *name = Newest().FindFieldSnapshot(u"NAME"_s);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->OldValue(), Rtl::TVariant(u"a"_s));
    EXPECT_EQ(name->NewValue(), Rtl::TVariant(u"c"_s));
    // QTY had no value before the edit, so its old value is recorded as null, and undo can put the
    // null back.
    EXPECT_TRUE(Newest().FindFieldSnapshot(u"QTY"_s)->OldValue().IsNull());

    // The window counts from the entry's creation, not from the last merged edit.
    Clock.Advance(1000);
    // This edit comes 3000 ms after the entry was made but just 1000 ms after the last merged
    // edit. A window that slid along with each edit would still have taken it in.
    record->SetField(u"NAME"_s, u"d"_s);
    EXPECT_EQ(History.EntryCount(), 2);
}

// The clock stands still, so time cannot separate these edits. The change of record starts the
// second entry, and the grouping switched off by the Full() options starts the third, although it
// touches the same record as the second.
TEST_F(HistoryTest, Grouping_OffOrAnotherRecordStartsANewEntry)
{
    TkvtDataRecord *first = Row(1, u"a"_s);
    TkvtDataRecord *second = Row(2, u"b"_s);
    first->SetField(u"NAME"_s, u"x"_s);
    second->SetField(u"NAME"_s, u"y"_s);
    THistoryOptions options = THistoryOptions::Full();
    History.SetOptions(options);
    second->SetField(u"NAME"_s, u"z"_s);
    EXPECT_EQ(History.EntryCount(), 3);
}

// Two records' changes group when their identities are the same text but for the case of ASCII
// letters; any other difference, wherever it lies, keeps them apart.
TEST(HistoryGroupingTest, IdentitiesGroupWhenTheyDifferOnlyInTheCaseOfLetters)
{
    struct TCase {
        const char16_t *First;
        const char16_t *Second;
        bool Grouped;
    };
    // The pairs with brackets and with @ and the backquote differ by 0x20, just as upper and lower
    // case letters do ('[' is 0x5B, '{' is 0x7B). They catch a comparison that ignores that bit
    // without checking that the character is a letter. "a1" against "a12" catches one that stops
    // at the shorter text.
    const TCase cases[] = {
        {u"A-17", u"a-17", true},   {u"ab-1", u"AB-1", true},  {u"a-17", u"a-18", false},
        {u"17-a", u"18-a", false},  {u"a-1", u"a_1", false},   {u"a1", u"a12", false},
        {u"Ж-1", u"ж-1", false},    {u"x[", u"x{", false},     {u"x@", u"x`", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.First).toStdString() + " / " + QString::fromUtf16(c.Second).toStdString());
        Threading::ManualClock clock{0, QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10, 250))};
        TkvtDataList table;
        TkvtDataRecord *first = table.Add();
        first->SetField(u"ID"_s, QString::fromUtf16(c.First));
        TkvtDataRecord *second = table.Add();
        second->SetField(u"ID"_s, QString::fromUtf16(c.Second));
        // Made after the "ID" cells are written, so the setup leaves no entries and the count
        // below covers the two NAME edits alone.
        TkvtDataListHistory history(&table);
        history.SetClock(&clock);
        first->SetField(u"NAME"_s, u"x"_s);
        second->SetField(u"NAME"_s, u"y"_s);
        // With the clock unmoved, the identities alone decide between one entry and two.
        EXPECT_EQ(history.EntryCount(), c.Grouped ? 1 : 2);
    }
}

// Raises the two add events by hand to hold the record in the state between them. Cell writes in
// that interval belong to the add: they update its entry's identity, description and snapshot
// values and make no modify entries of their own.
TEST_F(HistoryTest, FieldChangeWhileTheRecordIsBeingAdded_RefreshesTheAddEntry)
{
    TkvtDataRecord *record = nullptr;
    // Added with recording suspended so that the add entry comes from the explicit DoRecordAdded()
    // call below and is not there twice.
    History.ExecuteWithoutHistory([&] { record = Table.Add(); });
    Table.DoRecordAdded(record);
    record->SetField(u"ID"_s, 50);
    record->SetField(u"NAME"_s, u"new"_s);
    Table.DoAfterRecordAdded(record);

    ASSERT_EQ(History.EntryCount(), 1);
    EXPECT_EQ(Newest().ChangeType(), THistoryChangeType::hctAdd);
    EXPECT_EQ(Newest().RecordID(), u"50"_s);
    EXPECT_EQ(Newest().Description(), u"Добавлена запись 50"_s);
    EXPECT_EQ(Newest().RecordSnapshot()->Value(u"NAME"_s), Rtl::TVariant(u"new"_s));
    // The snapshot keeps the identity it was made under.
    EXPECT_EQ(Newest().RecordSnapshot()->RecordID(), QString::number(record->RecNo()));

    // The add is finished, so this write gets its own modify entry, even though no time has passed
    // since the add.
    record->SetField(u"NAME"_s, u"later"_s);
    EXPECT_EQ(History.EntryCount(), 2);
}

// The journal holds four entries: the NAME edit, the add, the "ID" write on the added record, and
// the delete. Undo takes them newest first and redo replays them oldest first, so each step finds
// the table in the state its change was made in.
TEST_F(HistoryTest, Undo_RevertsEachKindAndRedoReappliesIt)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    Row(2, u"b"_s);
    record->SetField(u"NAME"_s, u"x"_s);
    Later();
    TkvtDataRecord *added = Table.Add();
    // Written after Table.Add() has returned, so it is an entry of its own. At that moment the
    // record was still identified by its RecNo, which matters for the redo further down.
    added->SetField(u"ID"_s, 3);
    Later();
    Table.Delete(ById(2)->RecNo());
    EXPECT_EQ(History.EntryCount(), 4);
    EXPECT_EQ(History.UndoDescription(), u"Удалена запись 2"_s);

    ASSERT_TRUE(History.Undo());   // delete: the record comes back
    ASSERT_NE(ById(2), nullptr);
    EXPECT_EQ(ById(2)->GetStr(u"NAME"_s), u"b"_s);
    ASSERT_TRUE(History.Undo());   // ID 3 written
    ASSERT_TRUE(History.Undo());   // add: the record goes
    EXPECT_EQ(Table.Count(), 2);
    ASSERT_TRUE(History.Undo());   // modify
    EXPECT_EQ(ById(1)->GetStr(u"NAME"_s), u"a"_s);
    EXPECT_FALSE(History.Undo());
    // With everything undone, the next redo is the oldest entry, so its description is the first
    // edit's.
    EXPECT_EQ(History.RedoDescription(), u"Изменено поле NAME в записи 1"_s);

    // The count includes the "ID" edit whose record could not be found: a step with no target
    // still moves its entry back and counts as done.
    EXPECT_EQ(History.RedoAll(), 4);
    EXPECT_EQ(ById(1)->GetStr(u"NAME"_s), u"x"_s);
    EXPECT_EQ(ById(2), nullptr);
    EXPECT_EQ(Table.Count(), 2);
    // The re-added record got a new RecNo, so the ID edit (named by RecNo) found nothing.
    EXPECT_EQ(ById(3), nullptr);
    const THistoryStats stats = History.GetStats();
    EXPECT_EQ(stats.UndoCount, 4);
    EXPECT_EQ(stats.RedoCount, 4);
    EXPECT_EQ(History.EntryCount(), 4);
}

// The clear entry carries the removed records in its "_AllRecords" tag, where cell values are
// written as strings. The integer 7 in QTY therefore comes back as the text "7", and types are not
// restored.
TEST_F(HistoryTest, Undo_OfAClearRestoresEveryRecordAsText)
{
    Row(1, u"a"_s);
    Row(2, u"b"_s)->SetField(u"QTY"_s, 7);
    Table.Clear();
    ASSERT_TRUE(History.Undo());   // the clear
    ASSERT_EQ(Table.Count(), 2);
    EXPECT_EQ(ById(2)->GetField(u"QTY"_s).FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(ById(2)->GetStr(u"QTY"_s), u"7"_s);
    // Redo repeats the clearing on the restored records, which shows that the entry survived its
    // undo.
    ASSERT_TRUE(History.Redo());
    EXPECT_EQ(Table.Count(), 0);
}

// Undo moves the entry over to the redo side, so the entry count drops to 0. The handler is set
// after the first edit and ends at 1: it saw the edit to "c", while the cell write done by the
// undo itself made no entry.
TEST_F(HistoryTest, Undo_ANewEntryEmptiesTheRedoStackAndRecordingIsOffDuringTheStep)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    record->SetField(u"NAME"_s, u"b"_s);
    int added = 0;
    History.SetOnEntryAdded([&](TkvtDataListHistory *, THistoryEntry *) { ++added; });
    ASSERT_TRUE(History.Undo());
    EXPECT_EQ(History.EntryCount(), 0);
    EXPECT_TRUE(History.CanRedo());
    record->SetField(u"NAME"_s, u"c"_s);
    // Redoing the old change after a fresh edit would overwrite it with a value from an abandoned
    // line of changes, so the new entry drops what could be redone.
    EXPECT_FALSE(History.CanRedo());
    EXPECT_EQ(added, 1);
}

TEST_F(HistoryTest, Undo_HandlersRefuseAndStopTheRuns)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    record->SetField(u"NAME"_s, u"b"_s);
    Later();
    record->SetField(u"NAME"_s, u"c"_s);
    // Asks for five steps with two entries present; the result is the number of steps done, not
    // the number requested.
    EXPECT_EQ(History.UndoMultiple(5), 2);
    EXPECT_EQ(History.RedoAll(), 2);

    int asked = 0;
    // A refused undo leaves the entry where it was, so UndoAll() has to stop at the first refusal
    // or it would ask about the same entry forever. The handler being called once proves that it
    // stops.
    History.SetOnBeforeUndo([&](TkvtDataListHistory *, THistoryEntry *, bool &AAllow) {
        ++asked;
        AAllow = false;
    });
    EXPECT_EQ(History.UndoAll(), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(History.EntryCount(), 2);
    EXPECT_EQ(record->GetStr(u"NAME"_s), u"c"_s);
}

// Undoing the QTY edit means writing null, which the rule added afterwards forbids. The exception
// must leave the history as it was: recording on again, the entry still undoable and not on the
// redo side, and the table's write lock released. With validation off the same undo then succeeds.
TEST_F(HistoryTest, Undo_AValidationErrorPassesOnAndTheEntryStays)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    record->SetField(u"QTY"_s, 3);
    // Made required after the edit, so the edit itself passes and the failure comes from the undo
    // alone.
    Table.FieldDefs().Add(u"QTY"_s).SetRequired(true);
    Table.SetValidateOnModify(true);
    EXPECT_THROW(History.Undo(), EkvtValidationError);
    EXPECT_FALSE(History.Suspended());
    EXPECT_EQ(History.EntryCount(), 1);
    EXPECT_FALSE(History.CanRedo());
    EXPECT_FALSE(Table.Lock().IsWriteHeldByCurrentThread());
    Table.SetValidateOnModify(false);
    EXPECT_TRUE(History.Undo());
    EXPECT_TRUE(record->GetField(u"QTY"_s).IsNull());
}

// Four entries belong to the transaction: the "inside" edit, the delete, the add and the "ID"
// write. Rollback reverts them and drops them from the journal, leaving the one entry made before
// the transaction.
TEST_F(HistoryTest, Transaction_RollbackRevertsItsEntriesOnly)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    Row(2, u"b"_s);
    record->SetField(u"NAME"_s, u"before"_s);
    Later();
    History.BeginTransaction(u"edit"_s);
    EXPECT_TRUE(History.InTransaction());
    // The inner handler checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and checks its class. The refused second begin leaves the first transaction open,
    // as the rollback below relies on it.
    EXPECT_THROW(
        {
            try {
                History.BeginTransaction(u"again"_s);
            } catch (const Rtl::Exception &e) {
                EXPECT_EQ(e.Message(), u"Транзакция уже начата"_s);
                throw;
            }
        },
        Rtl::Exception);
    record->SetField(u"NAME"_s, u"inside"_s);
    Later();
    Table.Delete(ById(2)->RecNo());
    Table.Add()->SetField(u"ID"_s, 3);
    EXPECT_FALSE(Newest().TransactionID().isEmpty());
    EXPECT_EQ(Newest().TransactionID().size(), 38);

    History.RollbackTransaction();
    EXPECT_FALSE(History.InTransaction());
    EXPECT_EQ(History.EntryCount(), 1);
    EXPECT_EQ(ById(1)->GetStr(u"NAME"_s), u"before"_s);
    EXPECT_EQ(ById(2)->GetStr(u"NAME"_s), u"b"_s);
    EXPECT_EQ(Table.Count(), 2);
    // Entries that were rolled back are discarded and cannot be redone, unlike entries taken back
    // by Undo().
    EXPECT_FALSE(History.CanRedo());
}

TEST_F(HistoryTest, Transaction_CommitKeepsTheEntriesAndClosesIt)
{
    // Commit and rollback fail with the same message when no transaction is open, so both run
    // through one loop by member pointer. ADD_FAILURE is reached when the call returns without
    // throwing.
    for (auto call : {&TkvtDataListHistory::CommitTransaction, &TkvtDataListHistory::RollbackTransaction}) {
        try {
            (History.*call)();
            ADD_FAILURE() << "no exception";
        } catch (const Rtl::Exception &e) {
            EXPECT_EQ(e.Message(), u"Нет активной транзакции"_s);
        }
    }
    History.BeginTransaction(u"t"_s);
    Row(1, u"a"_s)->SetField(u"NAME"_s, u"b"_s);
    History.CommitTransaction();
    EXPECT_FALSE(History.InTransaction());
    EXPECT_EQ(History.EntryCount(), 1);
    // After a commit there is nothing left to roll back; the entries stay in the journal as
    // ordinary ones.
    EXPECT_THROW(History.RollbackTransaction(), Rtl::Exception);
}

// Trimming, undo and Clear free or move entries that an open transaction lists; a later rollback
// or commit must neither touch freed entries nor revert an entry twice.
TEST_F(HistoryTest, Transaction_SurvivesTrimmingUndoAndClear)
{
    THistoryOptions options;
    // With room for two and grouping off, the edits to "1", "2" and "3" and then the delete push
    // out the first two edits. What remains is the edit from "2" to "3" and the delete. Undo takes
    // the delete, and rollback reverts the edit, so NAME ends at "2" and not at the original "a".
    options.MaxEntries = 2;
    options.GroupSequentialChanges = false;
    History.SetOptions(options);
    TkvtDataRecord *record = Row(1, u"a"_s);
    Row(2, u"b"_s);
    History.BeginTransaction(u"trimmed"_s);
    record->SetField(u"NAME"_s, u"1"_s);
    record->SetField(u"NAME"_s, u"2"_s);
    record->SetField(u"NAME"_s, u"3"_s);   // the first edit is trimmed away
    Table.Delete(ById(2)->RecNo());
    ASSERT_TRUE(History.Undo());           // the delete is undone before the rollback
    History.RollbackTransaction();
    // Only the edit still held can be reverted; the undone delete is not reverted again.
    EXPECT_EQ(ById(1)->GetStr(u"NAME"_s), u"2"_s);
    // Reverting the delete a second time would have added another copy of record 2 and made the
    // count 3.
    EXPECT_EQ(Table.Count(), 2);
    EXPECT_EQ(History.EntryCount(), 0);

    History.BeginTransaction(u"cleared"_s);
    record->SetField(u"NAME"_s, u"x"_s);
    // Clear() also closes the open transaction, so the commit after it fails. A new transaction
    // can then begin, and rolling it back with no entries in it is not an error.
    History.Clear();
    EXPECT_FALSE(History.InTransaction());
    EXPECT_THROW(History.CommitTransaction(), Rtl::Exception);
    History.BeginTransaction(u"after"_s);
    History.RollbackTransaction();
}

// Five edits with a limit of 3 leave entries 3, 4 and 5. The edit made eight days later gets
// number 6 and pushes out the rest by age. Numbers go on rising and trimmed ones are not given out
// again. Grouping is off because the clock stands still and the edits would otherwise merge.
TEST_F(HistoryTest, Trimming_ByCountAndByAge)
{
    THistoryOptions options = THistoryOptions::Minimal();
    options.MaxEntries = 3;
    options.GroupSequentialChanges = false;
    History.SetOptions(options);
    TkvtDataRecord *record = Row(1, u"a"_s);
    for (int i = 0; i < 5; ++i)
        record->SetField(u"NAME"_s, QString::number(i));
    EXPECT_EQ(History.EntryCount(), 3);
    EXPECT_EQ(History.Entries().front()->SequenceNo(), 3);

    Clock.Advance(8LL * Rtl::kMSecsPerDay);
    record->SetField(u"NAME"_s, u"late"_s);
    EXPECT_EQ(History.EntryCount(), 1);
    EXPECT_EQ(Newest().SequenceNo(), 6);
}

// With room for one entry each change takes the entry trimmed before it; nothing of that entry's
// earlier change may show through.
TEST_F(HistoryTest, Trimming_AnEntryTakenAgainKeepsNothingOfItsLastChange)
{
    THistoryOptions options = THistoryOptions::Default();
    options.MaxEntries = 1;
    History.SetOptions(options);
    TkvtDataRecord *first = Row(1, u"a"_s);
    TkvtDataRecord *second = Row(2, u"b"_s);
    // Checks each part of an entry that a previous use could have left behind. An ASSERT that
    // fails inside the lambda ends the lambda, not the test.
    const auto expectOnlyChange = [this](const QString &AField, const Rtl::TVariant &AOld, const Rtl::TVariant &ANew,
                                         const QString &ARecordID) {
        ASSERT_EQ(History.EntryCount(), 1);
        EXPECT_EQ(Newest().ChangeType(), THistoryChangeType::hctModify);
        EXPECT_EQ(Newest().RecordID(), ARecordID);
        ASSERT_EQ(Newest().FieldSnapshots().size(), 1);
        const TFieldSnapshot &change = Newest().FieldSnapshots().front();
        EXPECT_EQ(change.FieldName(), AField);
        EXPECT_EQ(change.OldValue(), AOld);
        EXPECT_EQ(change.NewValue(), ANew);
        EXPECT_EQ(Newest().Description(), u"Изменено поле "_s + AField + u" в записи "_s + ARecordID);
    };

    first->SetField(u"NAME"_s, u"x"_s);
    first->SetField(u"QTY"_s, 5);           // grouped: two field changes in one entry
    ASSERT_EQ(Newest().FieldSnapshots().size(), 2);
    Later();
    // The entry before this one is trimmed as this one is added, so the freed entry is available
    // from the next change on. Each change below therefore takes the entry of two changes earlier,
    // not of the one just before.
    second->SetField(u"NAME"_s, u"y"_s);
    Later();
    first->SetField(u"NAME"_s, u"z"_s);     // takes the two-change entry
    expectOnlyChange(u"NAME"_s, Rtl::TVariant(u"x"_s), Rtl::TVariant(u"z"_s), u"1"_s);
    Later();
    Table.Add();                             // takes an entry that held one change
    ASSERT_EQ(History.EntryCount(), 1);
    EXPECT_EQ(Newest().ChangeType(), THistoryChangeType::hctAdd);
    EXPECT_TRUE(Newest().FieldSnapshots().isEmpty());
    Later();
    first->SetField(u"QTY"_s, 6);            // another field over the one the entry held
    expectOnlyChange(u"QTY"_s, Rtl::TVariant(5), Rtl::TVariant(6), u"1"_s);

    // QTY goes back to 5 and NAME stays "z". A leftover NAME snapshot in the taken entry would
    // have been reverted here as well.
    ASSERT_TRUE(History.Undo());
    EXPECT_EQ(first->GetInt64(u"QTY"_s), 5);
    EXPECT_EQ(first->GetStr(u"NAME"_s), u"z"_s);
    EXPECT_EQ(second->GetStr(u"NAME"_s), u"y"_s);
}

// A clearing made in an entry trimmed before it names no record, as any clearing.
TEST_F(HistoryTest, Trimming_AClearingTakingAnEntryNamesNoRecord)
{
    THistoryOptions options = THistoryOptions::Default();
    options.MaxEntries = 1;
    History.SetOptions(options);
    Row(1, u"a"_s)->SetField(u"NAME"_s, u"x"_s);
    EXPECT_EQ(Newest().RecordID(), u"1"_s);
    Later();
    Row(2, u"b"_s)->SetField(u"NAME"_s, u"y"_s);
    EXPECT_EQ(Newest().RecordID(), u"2"_s);
    Later();
    // This takes the entry that held the edit of record 1, so the empty identity, the index of -1
    // and the absence of field snapshots all have to be set anew.
    Table.Clear();

    ASSERT_EQ(History.EntryCount(), 1);
    EXPECT_EQ(Newest().ChangeType(), THistoryChangeType::hctClear);
    EXPECT_EQ(Newest().RecordID(), QString());
    EXPECT_EQ(Newest().RecordIndex(), -1);
    EXPECT_EQ(Newest().Description(), u"Очищен список (2 записей)"_s);
    EXPECT_TRUE(Newest().FieldSnapshots().isEmpty());
    EXPECT_TRUE(History.ToJSON(false).contains(u"\"recordID\":\"\""_s));
}

// A record's identity is its integer "ID" cell, a text "ID" cell or its RecNo. Changes of
// records whose identities read the same text group, whichever kind each is.
TEST_F(HistoryTest, Identities_NumbersAndTextsReadAndGroupAlike)
{
    struct TCase {
        Rtl::TVariant First;   // the "ID" cells; empty: no "ID" cell
        Rtl::TVariant Second;
        QString FirstText;
        QString SecondText;
        bool Grouped;
    };
    // Identities are compared as text without converting them to numbers: 5 and "5" match, "05"
    // and 5 do not. With no "ID" cells the RecNos 1 and 2 differ. In the last case the first
    // record's "ID" is 2 and the second has RecNo 2, so two different records share an entry.
    const TCase cases[] = {
        {Rtl::TVariant(17), Rtl::TVariant(17), u"17"_s, u"17"_s, true},
        {Rtl::TVariant(-5), Rtl::TVariant(-6), u"-5"_s, u"-6"_s, false},
        {Rtl::TVariant(5), Rtl::TVariant(u"5"_s), u"5"_s, u"5"_s, true},
        {Rtl::TVariant(u"5"_s), Rtl::TVariant(5), u"5"_s, u"5"_s, true},
        {Rtl::TVariant(u"05"_s), Rtl::TVariant(5), u"05"_s, u"5"_s, false},
        {Rtl::TVariant(u"A-1"_s), Rtl::TVariant(u"a-1"_s), u"A-1"_s, u"a-1"_s, true},
        {Rtl::TVariant(), Rtl::TVariant(), u"1"_s, u"2"_s, false},
        {Rtl::TVariant(2), Rtl::TVariant(), u"2"_s, u"2"_s, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE((c.FirstText + u" / "_s + c.SecondText).toStdString());
        TkvtDataList table;
        TkvtDataRecord *first = table.Add();
        TkvtDataRecord *second = table.Add();
        if (!c.First.IsEmpty())
            first->SetField(u"ID"_s, c.First);
        if (!c.Second.IsEmpty())
            second->SetField(u"ID"_s, c.Second);
        // Attached after the "ID" cells are in place; writing them is not part of what is counted.
        TkvtDataListHistory history(&table);
        history.SetClock(&Clock);
        first->SetField(u"NAME"_s, u"x"_s);
        second->SetField(u"QTY"_s, 3);

        const auto &entries = history.Entries();
        if (c.Grouped) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0]->RecordID(), c.FirstText);
            // A merged entry keeps the identity of its first change, but its description names the
            // identity of the latest one. For "A-1" and "a-1" the RecordID stays "A-1" while the
            // description ends in "a-1".
            EXPECT_EQ(entries[0]->Description(), u"Изменено 2 полей в записи "_s + c.SecondText);
            continue;
        }
        ASSERT_EQ(entries.size(), 2u);
        // Read in the other order than written, and through the JSON form before the entry.
        const QString json = history.ToJSON(false);
        EXPECT_TRUE(json.contains(u"\"description\":\"Изменено поле QTY в записи "_s + c.SecondText + u"\""_s));
        EXPECT_EQ(entries[1]->RecordID(), c.SecondText);
        EXPECT_EQ(entries[0]->Description(), u"Изменено поле NAME в записи "_s + c.FirstText);
        EXPECT_EQ(entries[0]->RecordID(), c.FirstText);
        // The copy has to carry the identity along, whether it began as a number or as text.
        EXPECT_EQ(entries[0]->Clone()->RecordID(), c.FirstText);
        EXPECT_EQ(history.GetRecordHistory(c.SecondText).size(), 1);
    }
}

// The "ID" column may appear, or move, after the history has read identities.
TEST_F(HistoryTest, Identities_FollowTheIDColumnAsTheColumnsChange)
{
    TkvtDataRecord *record = nullptr;
    History.ExecuteWithoutHistory([&] {
        record = Table.Add();
        record->SetField(u"NAME"_s, u"a"_s);
    });
    record->SetField(u"NAME"_s, u"b"_s);
    EXPECT_EQ(Newest().RecordID(), QString::number(record->RecNo()));

    History.ExecuteWithoutHistory([&] { record->SetField(u"ID"_s, 77); });
    Later();
    record->SetField(u"NAME"_s, u"c"_s);
    EXPECT_EQ(Newest().RecordID(), u"77"_s);

    // After the columns are forgotten the same names come back in another order.
    History.ExecuteWithoutHistory([&] {
        Table.Clear();
        record = Table.Add();
        record->SetField(u"ID"_s, 5);
        record->SetField(u"QTY"_s, 1);
        record->SetField(u"NAME"_s, u"d"_s);
    });
    Later();
    // Columns were first created as NAME, ID and are now ID, QTY, NAME. A remembered position for
    // "ID" would now read QTY and give 1 or 2 in place of 5.
    record->SetField(u"QTY"_s, 2);
    EXPECT_EQ(Newest().RecordID(), u"5"_s);
}

// Past the limit the oldest entries go while the newest one still takes grouped edits; undo
// then reverts what is left, newest first, and stops there.
TEST_F(HistoryTest, Trimming_TheLimitDropsTheOldestWhileEditsGroupAndUndoStopsThere)
{
    THistoryOptions options = THistoryOptions::Default();
    options.MaxEntries = 2;
    History.SetOptions(options);
    TkvtDataRecord *records[] = {Row(1, u"a"_s), Row(2, u"b"_s), Row(3, u"c"_s)};
    for (TkvtDataRecord *record : records) {
        Later();
        record->SetField(u"NAME"_s, record->GetStr(u"NAME"_s).toUpper());
        record->SetField(u"QTY"_s, record->GetInt64(u"ID"_s) * 10);
    }
    // Into the newest entry, made as the oldest went.
    records[2]->SetField(u"NAME"_s, u"z"_s);

    ASSERT_EQ(History.EntryCount(), 2);
    EXPECT_EQ(History.Entries().front()->SequenceNo(), 2);
    EXPECT_EQ(History.Entries().front()->Description(), u"Изменено 2 полей в записи 2"_s);
    EXPECT_EQ(History.UndoDescription(), u"Изменено 2 полей в записи 3"_s);

    EXPECT_EQ(History.UndoAll(), 2);
    EXPECT_FALSE(History.CanUndo());
    EXPECT_EQ(records[0]->GetStr(u"NAME"_s), u"A"_s);
    EXPECT_EQ(records[0]->GetInt64(u"QTY"_s), 10);
    EXPECT_EQ(records[1]->GetStr(u"NAME"_s), u"b"_s);
    EXPECT_TRUE(records[1]->GetField(u"QTY"_s).IsNull());
    // The late edit to "z" was merged into entry 3, whose first old value is "c", so one undo step
    // skips both "z" and "C".
    EXPECT_EQ(records[2]->GetStr(u"NAME"_s), u"c"_s);
    EXPECT_TRUE(records[2]->GetField(u"QTY"_s).IsNull());
    EXPECT_EQ(History.RedoAll(), 2);
    EXPECT_EQ(records[1]->GetInt64(u"QTY"_s), 20);
    EXPECT_EQ(records[2]->GetStr(u"NAME"_s), u"z"_s);
    EXPECT_EQ(records[2]->GetInt64(u"QTY"_s), 30);
}

// Texts written on first reading are written once when readers holding the read lock come together.
TEST_F(HistoryTest, Identities_ReadersTogetherSeeTheSameTexts)
{
    for (int i = 0; i < 200; ++i) {
        Row(i, u"a"_s)->SetField(u"NAME"_s, u"b"_s);
        Later();
    }
    QString texts[4];
    std::vector<std::thread> readers;
    // Each thread writes to its own array element, and the results are read after the joins, so
    // the test needs no lock of its own.
    for (QString &text : texts)
        readers.emplace_back([this, &text] { text = History.ToJSON(false); });
    for (std::thread &reader : readers)
        reader.join();
    for (const QString &text : texts)
        EXPECT_EQ(text, texts[0]);
    EXPECT_TRUE(texts[0].contains(u"\"description\":\"Изменено поле NAME в записи 199\""_s));
    EXPECT_EQ(History.Entries().front()->RecordID(), u"0"_s);
}

// Makes four entries, by u1, u2, U1 and u2, on records 1, 2, 1 and 2. User and field names match
// regardless of case, so "u1" finds entries 1 and 3.
TEST_F(HistoryTest, Filter_CriteriaCombine)
{
    TkvtDataRecord *first = Row(1, u"a"_s);
    TkvtDataRecord *second = Row(2, u"b"_s);
    History.SetCurrentUser(u"u1"_s, {});
    first->SetField(u"NAME"_s, u"x"_s);   // 1: u1, rec 1
    Later();
    History.SetCurrentUser(u"u2"_s, {});
    second->SetField(u"QTY"_s, 1);        // 2: u2, rec 2
    Later();
    History.SetCurrentUser(u"U1"_s, {});
    first->SetField(u"QTY"_s, 2);         // 3: U1, rec 1
    Later();
    History.SetCurrentUser(u"u2"_s, {});
    Table.Delete(second->RecNo());        // 4: u2, rec 2

    // Reduces a result to sequence numbers, so an expectation shows both which entries matched and
    // in what order.
    const auto sequence = [](const QList<THistoryEntry *> &AList) {
        QList<qint64> result;
        for (const THistoryEntry *entry : AList)
            result.append(entry->SequenceNo());
        return result;
    };
    // Last(3) counts back over the journal, not over the matches: it keeps entries 2, 3 and 4, and
    // of those the user u1 made just 3. Taking the last three matches would have given 1 and 3.
    EXPECT_EQ(sequence(History.Filter().Last(3).ByUser(u"u1"_s).ToList()), (QList<qint64>{3}));
    EXPECT_EQ(sequence(History.GetUserHistory(u"u1"_s)), (QList<qint64>{1, 3}));
    EXPECT_EQ(sequence(History.GetRecordHistory(u"2"_s)), (QList<qint64>{2, 4}));
    EXPECT_EQ(sequence(History.GetFieldHistory(u"1"_s, u"qty"_s)), (QList<qint64>{3}));
    EXPECT_EQ(History.Filter().ByChangeType(THistoryChangeType::hctDelete).Count(), 1);
    EXPECT_EQ(History.Filter()
                  .ByChangeTypes({THistoryChangeType::hctAdd, THistoryChangeType::hctDelete})
                  .First()
                  ->SequenceNo(),
              4);
    EXPECT_EQ(History.Filter().ByRecord(u"9"_s).First(), nullptr);
}

// The day runs from 00:00:00 to 23:59:59 inclusive. The two edits fall inside it; the add at
// 23:59:59.500 is past the end and does not count for the next day either.
TEST_F(HistoryTest, Filter_ByDateEndsOneSecondBeforeMidnight)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    Clock.SetNow(QDateTime(QDate(2024, 5, 1), QTime(0, 0)));
    record->SetField(u"NAME"_s, u"midnight"_s);
    Clock.SetNow(QDateTime(QDate(2024, 5, 1), QTime(23, 59, 58)));
    record->SetField(u"QTY"_s, 1);
    Clock.SetNow(QDateTime(QDate(2024, 5, 1), QTime(23, 59, 59, 500)));
    Table.Add();
    // Half a day is added, which makes it noon, to show that the time part of the argument is
    // dropped before the range is worked out.
    const Rtl::TDateTime day = Rtl::EncodeDate(2024, 5, 1) + 0.5;
    EXPECT_EQ(History.Filter().ByDate(day).Count(), 2);
    EXPECT_EQ(History.Filter().ByDate(day + 1.0).Count(), 0);
}

TEST_F(HistoryTest, Queries_OriginalValuesStatsAndRollbackRecord)
{
    const THistoryStats empty = History.GetStats();
    EXPECT_EQ(empty.TotalEntries, 0);
    EXPECT_EQ(empty.FirstChange.Value(), 0.0);
    EXPECT_EQ(empty.LastChange.Value(), 0.0);
    EXPECT_EQ(empty.MemoryUsage, 0);

    TkvtDataRecord *record = Row(1, u"a"_s);
    History.SetCurrentUser(u"u1"_s, {});
    record->SetField(u"NAME"_s, u"b"_s);
    Later();
    record->SetField(u"NAME"_s, u"c"_s);
    record->SetField(u"QTY"_s, 4);
    Later();
    Table.Add();

    // The original value is the old value of the earliest change to the field: NAME went a, b, c,
    // so it is "a". A field without changes gives null.
    EXPECT_EQ(History.GetOriginalValue(u"1"_s, u"name"_s), Rtl::TVariant(u"a"_s));
    EXPECT_TRUE(History.GetOriginalValue(u"1"_s, u"PRICE"_s).IsNull());
    EXPECT_TRUE(History.WasFieldModified(u"1"_s, u"QTY"_s));
    EXPECT_FALSE(History.WasFieldModified(u"2"_s, u"QTY"_s));
    const THistoryStats stats = History.GetStats();
    EXPECT_EQ(stats.TotalEntries, 3);
    EXPECT_EQ(stats.ModifyCount, 2);
    EXPECT_EQ(stats.AddCount, 1);
    EXPECT_EQ(stats.UniqueUsers, 1);
    EXPECT_EQ(stats.UniqueRecords, 2);
    // Memory use is an estimate of a flat 512 per entry, whatever the entry holds.
    EXPECT_EQ(stats.MemoryUsage, 3 * 512);
    EXPECT_LT(stats.FirstChange, stats.LastChange);

    // Puts the record's fields back to their original values without recording it and without
    // removing entries, so the count stays at 3. It returns false for a record the journal does
    // not know.
    EXPECT_TRUE(History.RollbackRecord(u"1"_s));
    EXPECT_EQ(record->GetStr(u"NAME"_s), u"a"_s);
    EXPECT_TRUE(record->GetField(u"QTY"_s).IsNull());
    EXPECT_EQ(History.EntryCount(), 3);
    EXPECT_FALSE(History.RollbackRecord(u"99"_s));
}

// ---- JSON ----

TEST_F(HistoryTest, Json_EmptyJournalCompactAndPretty)
{
    // The export date comes from the manual clock, so the beginning of the text can be compared
    // literally.
    const QString compact = History.ToJSON(false);
    EXPECT_TRUE(compact.startsWith(u"{\"version\":\"2.1\",\"exportDate\":\"2024-05-01T13:45:10.250Z\","
                                   u"\"entryCount\":0,\"options\":{\"maxEntries\":1000,"_s))
        << compact.toStdString();
    EXPECT_TRUE(compact.endsWith(u"\"entries\":[]}"_s));
    const QString pretty = History.ToJSON(true);
    EXPECT_TRUE(pretty.startsWith(u"{\r\n  \"version\": \"2.1\",\r\n"_s));
    // In the indented form an empty list still gets its own blank, indented line, and lines end in
    // CR LF.
    EXPECT_TRUE(pretty.endsWith(u"\"entries\": [\r\n    \r\n  ]\r\n}"_s)) << pretty.toStdString();
}

TEST_F(HistoryTest, Json_RoundTripKeepsEntriesAndTurnsValuesIntoText)
{
    History.SetCurrentUser(u"7"_s, u"Пётр \"Ш\""_s);
    TkvtDataRecord *record = Row(1, u"a"_s);
    record->SetField(u"QTY"_s, 5);
    record->SetField(u"NAME"_s, u"строка\nвторая"_s);
    Later();
    Table.Delete(record->RecNo());
    Newest().AddTag(u"source"_s, u"test"_s);
    const QString text = History.ToJSON(true);
    EXPECT_TRUE(text.contains(u"Пётр \\\"Ш\\\""_s));

    // Made without a table: reading and examining a saved journal does not need one.
    TkvtDataListHistory loaded(nullptr);
    loaded.FromJSON(text);
    // Has to stop the test on a mismatch, since the loop below indexes both journals up to two.
    ASSERT_EQ(loaded.EntryCount(), 2);
    for (size_t i = 0; i < 2; ++i) {
        const THistoryEntry &a = *History.Entries()[i];
        const THistoryEntry &b = *loaded.Entries()[i];
        EXPECT_EQ(a.SequenceNo(), b.SequenceNo());
        EXPECT_EQ(a.ChangeType(), b.ChangeType());
        EXPECT_EQ(a.Timestamp(), b.Timestamp());
        EXPECT_EQ(a.RecordID(), b.RecordID());
        EXPECT_EQ(a.RecordIndex(), b.RecordIndex());
        EXPECT_EQ(a.Description(), b.Description());
        EXPECT_EQ(a.UserInfo().UserName, b.UserInfo().UserName);
        EXPECT_EQ(a.FieldSnapshots().size(), b.FieldSnapshots().size());
    }
    const THistoryEntry &modify = *loaded.Entries()[0];
    EXPECT_EQ(modify.FindFieldSnapshot(u"QTY"_s)->NewValue(), Rtl::TVariant(u"5"_s));
    // A null old value comes back as an empty string, not as null.
    EXPECT_EQ(modify.FindFieldSnapshot(u"QTY"_s)->OldValue(), Rtl::TVariant(u""_s));
    EXPECT_EQ(modify.FindFieldSnapshot(u"NAME"_s)->NewValue(), Rtl::TVariant(u"строка\nвторая"_s));
    const THistoryEntry &deleted = *loaded.Entries()[1];
    ASSERT_NE(deleted.RecordSnapshot(), nullptr);
    EXPECT_EQ(deleted.RecordSnapshot()->Value(u"QTY"_s), Rtl::TVariant(u"5"_s));
    EXPECT_EQ(deleted.GetTag(u"source"_s), u"test"_s);
    // A modify entry has field snapshots but no record snapshot, and it must come back without
    // one, not with an empty one.
    EXPECT_EQ(loaded.Entries()[0]->RecordSnapshot(), nullptr);
}

TEST_F(HistoryTest, Json_ReadingContinuesTheSequenceAndKeepsTransactions)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    record->SetField(u"NAME"_s, u"b"_s);
    const QString text = History.ToJSON(false);
    History.BeginTransaction(u"open"_s);
    Later();
    record->SetField(u"NAME"_s, u"c"_s);
    // Loading replaces the entries, so the edit from "b" to "c" made in the transaction is gone,
    // but the transaction stays open. Numbering goes on from this history's own count: 1 and 2
    // were used, so the next entry is 3 although the loaded text ends at 1.
    History.FromJSON(text);
    EXPECT_TRUE(History.InTransaction());
    Later();
    record->SetField(u"NAME"_s, u"d"_s);
    EXPECT_EQ(Newest().SequenceNo(), 3);
    History.RollbackTransaction();
    // Rollback reverts the edit to "d" alone. The one to "c" can no longer be reverted, as its
    // entry went with the load.
    EXPECT_EQ(record->GetStr(u"NAME"_s), u"c"_s);
    EXPECT_EQ(History.EntryCount(), 1);
}

TEST_F(HistoryTest, Json_Failures)
{
    TkvtDataRecord *record = Row(1, u"a"_s);
    record->SetField(u"NAME"_s, u"b"_s);

    try {
        History.FromJSON(u"{"_s);
        ADD_FAILURE() << "no exception";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), u"Некорректный JSON"_s);
    }
    // A text that parses but has an array at the top fails with another class than malformed text.
    // Both fail before the journal is touched, so the entry is still there.
    EXPECT_THROW(History.FromJSON(u"[]"_s), Rtl::EInvalidCast);
    EXPECT_EQ(History.EntryCount(), 1);

    const QString good = u"{\"sequenceNo\":4,\"changeType\":\"delete\",\"timestamp\":\"2024-05-02T10:00:00.000Z\"}"_s;
    const struct {
        const char *Name;
        QString Second;
    } cases[] = {
        {"missing timestamp", u"{\"sequenceNo\":5}"_s},
        {"malformed timestamp", u"{\"timestamp\":\"02.05.2024\"}"_s},
        {"impossible date", u"{\"timestamp\":\"2024-02-30T10:00:00Z\"}"_s},
        {"not an object", u"17"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Here the failure comes partway: the old entries are already gone and the good entry
        // before the bad one is kept. A caller that needs its earlier journal after a failed load
        // must keep a copy.
        EXPECT_THROW(History.FromJSON(u"{\"entries\":["_s + good + u","_s + c.Second + u"]}"_s), Rtl::Exception);
        ASSERT_EQ(History.EntryCount(), 1);
        EXPECT_EQ(Newest().SequenceNo(), 4);
        EXPECT_EQ(Newest().ChangeType(), THistoryChangeType::hctDelete);
    }
}

TEST_F(HistoryTest, Json_FileWithoutMaxEntriesTakesTheDefault)
{
    THistoryOptions options = THistoryOptions::Full();
    History.SetOptions(options);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.json"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"options":{"groupSequentialChanges":false,"trackFieldChanges":null},"entries":[]})");
    // Closing flushes the buffered bytes; without it LoadFromFile could read a file that is still
    // empty.
    file.close();
    History.LoadFromFile(path);
    // A limit left out of the file becomes 1000, not the value held before the load. The explicit
    // false is taken as given, and the null flag reads as true.
    EXPECT_EQ(History.Options().MaxEntries, 1000);
    EXPECT_FALSE(History.Options().GroupSequentialChanges);
    EXPECT_TRUE(History.Options().TrackFieldChanges);

    Row(1, u"Ёж"_s)->SetField(u"NAME"_s, u"Ёлка"_s);
    History.SaveToFile(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is UTF-8 without a byte order mark, and Cyrillic letters are stored as they are,
    // not as escapes.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains(u"Ёлка"_s.toUtf8()));
    TkvtDataListHistory loaded(nullptr);
    loaded.LoadFromFile(path);
    EXPECT_EQ(loaded.EntryCount(), 1);
    EXPECT_THROW(loaded.LoadFromFile(dir.filePath(u"missing.json"_s)), Rtl::EInOutError);
}

TEST_F(HistoryTest, ClearTag_IsCompactAsciiJson)
{
    Row(1, u"Ёж"_s);
    Table.Clear();
    const QString all = Newest().GetTag(u"_AllRecords"_s);
    EXPECT_EQ(all, u"[{\"recordID\":\"1\",\"fields\":{\"ID\":\"1\",\"NAME\":\"\\u0401\\u0436\"}}]"_s);
}

TEST(HistoryTypesTests, TextFormsAndUserInfo)
{
    EXPECT_EQ(HistoryChangeTypeToString(THistoryChangeType::hctClear), u"Clear"_s);
    // A value outside the enumeration gives "Unknown" and does not fail. Reading is just as
    // tolerant: case is ignored, and an empty or unrecognised word becomes Modify.
    EXPECT_EQ(HistoryChangeTypeToString(THistoryChangeType(9)), u"Unknown"_s);
    EXPECT_EQ(HistoryChangeTypeFromString(u"aDD"_s), THistoryChangeType::hctAdd);
    EXPECT_EQ(HistoryChangeTypeFromString(u""_s), THistoryChangeType::hctModify);
    EXPECT_EQ(HistoryChangeTypeFromString(u"Removed"_s), THistoryChangeType::hctModify);
    EXPECT_EQ(TUserInfo::Make(u"7"_s, {}).ToString(), u"7"_s);
    EXPECT_EQ(TUserInfo::Empty().ToString(), u"<Unknown>"_s);
    EXPECT_TRUE(TUserInfo::Empty().IsEmpty());
}

// The registry returns the same history for the same table on repeated calls and attaches it to
// the table's events. It keeps ownership, so the caller does not delete the result. The table may
// go before its history; the pointer is not used after that.
TEST(HistoryRegistryTests, OnePerTableAndNoneLeftOnTheTable)
{
    auto table = std::make_unique<TkvtDataList>();
    TkvtDataListHistory *history = GetDataListHistory(table.get());
    EXPECT_EQ(history, GetDataListHistory(table.get()));
    EXPECT_EQ(history->DataList(), table.get());
    EXPECT_TRUE(table->OnFieldChanged());
    table->Add();
    EXPECT_EQ(history->EntryCount(), 1);
    table.reset();

    TkvtDataListHistory *detached = GetDataListHistory(nullptr);
    EXPECT_EQ(detached->DataList(), nullptr);
    // With no table and no entries there is nothing to undo, and the answer is false, not an
    // exception.
    EXPECT_FALSE(detached->Undo());

    TkvtDataList other;
    {
        // The table outlives this history, so the destructor has to take its handlers off;
        // otherwise the table's next event would call into a destroyed object.
        TkvtDataListHistory own(&other);
    }
    EXPECT_FALSE(other.OnRecordAdded());
    EXPECT_FALSE(other.OnBeforeClear());
}

} // namespace
