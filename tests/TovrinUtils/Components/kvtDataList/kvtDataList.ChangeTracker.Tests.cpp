/*
 * Checks how a table's tracker notes inserts, edits and deletes, and how undo, acceptance and
 * trimming act on what it noted. A test typically fills the table, accepts that content so nothing
 * is pending, changes it through records or the table, then reads the outcome from both the table
 * and its tracker. The tracker keeps two things apart: a status per record number and a bounded
 * list of entries with snapshots of earlier values. Undo needs the entries, while HasChanges and
 * the status queries also work without them. Event logs are attached after the setup, so they hold
 * only what the tested call fires.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ChangeTracker.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;
using kvtDataListTest::Sorted;
using kvtDataListTest::RecNos;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TEventLog;

namespace {

// A table whose records 1..ACount hold A = RecNo and whose content is accepted.
class ChangeTrackerTest : public ::testing::Test {
protected:
    void Fill(int ACount)
    {
        for (int i = 1; i <= ACount; ++i)
            FTable.Add({u"A"_s, u"B"_s}, {i, u"b%1"_s.arg(i)});
        // Without this the rows would still count as inserts, and an insert covers later edits of
        // its record, so the edits under test would leave no entries of their own.
        FTable.AcceptAllChanges();
    }
    // Looks the record up anew on each call, so it can be used again after an undo has put a
    // record back. The result is not checked, so pass only the number of a live record.
    TkvtDataRecord *Rec(qint32 ARecNo) { return FTable.FindByRecNo(ARecNo); }
    TkvtChangeTracker &Tracker() { return FTable.ChangeTracker(); }

    // Declared before the table, so the format is in force before the table is built and until
    // after it is destroyed.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
};

// Three edits follow the insert, yet the count stays at 1 and no modified fields are listed. The
// snapshot is empty because the record had no earlier values.
TEST_F(ChangeTrackerTest, Insert_EditsOfANewRecordAreCoveredByTheInsert)
{
    TkvtDataRecord *record = FTable.Add();
    record->SetField(u"A"_s, 1);
    record->SetField(u"B"_s, 2);
    record->SetField(u"C"_s, 3);
    EXPECT_EQ(Tracker().GetStatus(record->RecNo()), TRecordStatus::rsInserted);
    EXPECT_EQ(Tracker().GetChangeCount(), 1);
    EXPECT_TRUE(Tracker().GetModifiedFields(record->RecNo()).isEmpty());
    const TChangeEntry *entry = Tracker().GetLastChange();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->OldStatus(), TRecordStatus::rsUnchanged);
    EXPECT_EQ(entry->NewStatus(), TRecordStatus::rsInserted);
    EXPECT_TRUE(entry->Snapshot()->Fields().isEmpty());
}

// The insert and the delete cancel out, leaving neither a status nor an entry. The new record has
// number 2, since Fill took 1.
TEST_F(ChangeTrackerTest, InsertThenDelete_LeavesNothingPending)
{
    Fill(1);
    FTable.Add();
    FTable.Delete(2);
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_TRUE(FTable.GetChangeOperationsInOrder().isEmpty());
    EXPECT_EQ(Tracker().GetChangeCount(), 0);
    EXPECT_NE(FTable.FindDeletedByRecNo(2), nullptr) << "the record object waits for the next acceptance";
}

// An entry stores the state before the edit, not after it: changing A from 1 to 2 leaves 1 in the
// snapshot.
TEST_F(ChangeTrackerTest, Modify_EntryHoldsThePreviousValueUnderTheLowerCasedName)
{
    Fill(1);
    Rec(1)->SetField(u"A"_s, 2);
    Rec(1)->SetField(u"Fresh"_s, 5);
    const QList<const TChangeEntry *> entries = Tracker().GetRecordChanges(1);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->FieldName(), u"a"_s);
    EXPECT_EQ(entries[0]->OldStatus(), TRecordStatus::rsUnchanged);
    EXPECT_EQ(entries[0]->Snapshot()->Fields().value(u"a"_s).IntValue(), 1);
    // The first edit already moved the record to modified, so the second entry starts from there.
    EXPECT_EQ(entries[1]->OldStatus(), TRecordStatus::rsModified);
    // The default of 0 is not null, so this passes only if the snapshot really holds the key with
    // a null value. A missing key would yield 0 and fail.
    EXPECT_TRUE(entries[1]->Snapshot()->Fields().value(u"fresh"_s, TFieldValue(0)).IsNull())
        << "a record without the cell had null";
    EXPECT_EQ(Tracker().GetModifiedFields(1), (QStringList{u"a"_s, u"fresh"_s}));
}

// Each undo takes the newest entry and returns the record to that entry's old value and old
// status: 3 back to 2 is still modified, 2 back to 1 is unchanged. With no entries left the call
// returns false.
TEST_F(ChangeTrackerTest, UndoLast_RevertsOneEditAtATime)
{
    Fill(1);
    Rec(1)->SetField(u"A"_s, 2);
    Rec(1)->SetField(u"A"_s, 3);
    EXPECT_EQ(Tracker().GetChangeCount(), 2) << "repeated edits of one field are not merged";
    EXPECT_TRUE(FTable.UndoLastChange());
    EXPECT_EQ(Rec(1)->GetInt(u"A"_s), 2);
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsModified);
    EXPECT_TRUE(FTable.UndoLastChange());
    EXPECT_EQ(Rec(1)->GetInt(u"A"_s), 1);
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsUnchanged);
    EXPECT_FALSE(FTable.UndoLastChange());
    EXPECT_TRUE(Tracker().Enabled());
}

// The edits of record 1 lie on both sides of the edit of record 2, so the undo has to pick entries
// by record and not by position. Two entries are reverted, 3 back to 1, with a single pair of
// notifications.
TEST_F(ChangeTrackerTest, UndoRecordChanges_RevertsAllEditsOfOneRecordAndNotifiesOnce)
{
    Fill(2);
    Rec(1)->SetField(u"A"_s, 2);
    Rec(2)->SetField(u"A"_s, 20);
    Rec(1)->SetField(u"A"_s, 3);
    TEventLog log(FTable);
    EXPECT_TRUE(FTable.UndoRecordChanges(1));
    EXPECT_EQ(Rec(1)->GetInt(u"A"_s), 1);
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsUnchanged);
    EXPECT_EQ(FTable.GetRecordStatus(2), TRecordStatus::rsModified);
    EXPECT_EQ(log.Entries, (QStringList{u"Observers"_s, u"DataChanged"_s}));
    EXPECT_FALSE(FTable.UndoRecordChanges(1));
    EXPECT_FALSE(FTable.UndoRecordChanges(99));
    EXPECT_EQ(log.Entries.size(), 2) << "nothing reverted, nothing notified";
}

// The restored record is appended, not returned to its old place, so 1, 2, 3 becomes 2, 3, 1. It
// comes back with the edited text and not with b1, because the snapshot is taken at the delete.
TEST_F(ChangeTrackerTest, UndoDelete_PutsTheRecordBackLastWithItsValuesAtTheDelete)
{
    Fill(3);
    int recordOnChange = 0;
    Rec(1)->SetOnChange([&](TkvtDataRecord *) { ++recordOnChange; });
    Rec(1)->SetField(u"B"_s, u"edited"_s);
    // Discards what the edit above counted, so that the 1 expected below does not include it.
    recordOnChange = 0;
    FTable.Delete(1);
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsDeleted);
    const TRecordSnapshot *snapshot = Tracker().GetLastChange()->Snapshot();
    EXPECT_EQ(snapshot->Fields().size(), 2) << "every column of the table";

    TEventLog log(FTable);
    EXPECT_TRUE(FTable.UndoLastChange());
    EXPECT_TRUE(log.Entries.isEmpty()) << "undo fires none of the table's events";
    EXPECT_EQ(recordOnChange, 1) << "the record's own signal fires once, as its cells are cleared";
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{2, 3, 1}));
    EXPECT_EQ(Rec(1)->GetStr(u"B"_s), u"edited"_s);
    EXPECT_EQ(Rec(1)->GetInt(u"A"_s), 1);
    // Only the delete was undone. The edit made before it is still pending, so the record is
    // modified and not unchanged.
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsModified);
    EXPECT_EQ(FTable.FindDeletedByRecNo(1), nullptr);
}

// Unlike undoing a delete, undoing an insert runs the ordinary delete with all its events, so
// handlers see it and may raise. The removed record then waits among the deleted ones under its
// number 2.
TEST_F(ChangeTrackerTest, UndoInsert_DeletesThroughTheTableWithItsEvents)
{
    Fill(1);
    FTable.Add();
    TEventLog log(FTable);
    EXPECT_TRUE(FTable.UndoLastChange());
    EXPECT_EQ(log.Entries,
              (QStringList{u"RecordDeleting"_s, u"Observers"_s, u"DataChanged"_s, u"RecordChanged:Delete"_s}));
    EXPECT_EQ(FTable.Count(), 1);
    EXPECT_FALSE(FTable.HasChanges());
    EXPECT_EQ(Tracker().GetChangeCount(), 0) << "the undo itself is not tracked";
    EXPECT_NE(FTable.FindDeletedByRecNo(2), nullptr);
}

// The handler throws in the middle of the undo, and the tracking switch, the write lock and the
// entry must all come out as they were before the call.
TEST_F(ChangeTrackerTest, Undo_RestoresTheTrackingSwitchWhenTheTableRaises)
{
    Fill(1);
    FTable.Add();
    FTable.SetOnRecordDeleting([](TkvtDataList *, TkvtDataRecord *) { throw std::runtime_error("vetoed"); });
    EXPECT_THROW(FTable.UndoLastChange(), std::runtime_error);
    EXPECT_TRUE(Tracker().Enabled());
    EXPECT_FALSE(FTable.Lock().IsWriteHeldByCurrentThread());
    EXPECT_EQ(Tracker().GetChangeCount(), 1) << "an entry whose revert failed stays";

    // The kept entry gives the undo something to fail on again. Starting with tracking off tells a
    // true restore from code that simply switches tracking on.
    Tracker().SetEnabled(false);
    EXPECT_THROW(FTable.UndoLastChange(), std::runtime_error);
    EXPECT_FALSE(Tracker().Enabled()) << "restored to what it was, not switched on";
}

TEST_F(ChangeTrackerTest, UndoAll_StopsAtAnEntryThatCannotBeReverted)
{
    Fill(2);
    Rec(2)->SetField(u"A"_s, 5);
    Rec(1)->SetField(u"A"_s, 9);
    // Deleting with tracking off adds no entry, so the newest entry, the edit of record 1, now
    // points to a record that is gone.
    FTable.DisableChangeTracking();
    FTable.Delete(1);
    FTable.EnableChangeTracking();
    TEventLog log(FTable);
    // Undo runs from the newest entry backwards and stops at the first one it cannot revert. The
    // older edit of record 2 is therefore not reached, and both entries stay.
    EXPECT_EQ(FTable.UndoAllChanges(), 0) << "the newest entry's record is no longer live";
    EXPECT_EQ(Tracker().GetChangeCount(), 2);
    EXPECT_TRUE(log.Entries.isEmpty());

    // False means nothing was reverted, but the blocking entry has been removed. That lets the
    // next UndoAllChanges reach record 2 and take its value from 5 back to 2.
    EXPECT_FALSE(FTable.UndoRecordChanges(1)) << "UndoRecord drops what it cannot revert";
    EXPECT_EQ(FTable.UndoAllChanges(), 1);
    EXPECT_EQ(Rec(2)->GetInt(u"A"_s), 2);
    // The log spans all three undo calls, so this one pair shows that the two without a revert
    // stayed silent.
    EXPECT_EQ(log.Entries, (QStringList{u"Observers"_s, u"DataChanged"_s}));
}

// The ignored name A also catches the edit of a, while the upper-case Cyrillic name does not catch
// its lower-case form. Of the two edits only the second gets an entry.
TEST_F(ChangeTrackerTest, IgnoredFields_MatchInAnyAsciiCaseOnly)
{
    Fill(1);
    Tracker().SetIgnoredFields({u"A"_s, u"ПОЛЕ"_s});
    Rec(1)->SetField(u"a"_s, 2);
    Rec(1)->SetField(u"поле"_s, 1);
    EXPECT_EQ(Tracker().GetChangeCount(), 1);
    EXPECT_EQ(Tracker().GetLastChange()->FieldName(), u"поле"_s) << "Cyrillic case is not folded";
    EXPECT_EQ(Rec(1)->GetInt(u"A"_s), 2) << "the edit itself happens";
}

// Entries can be pushed out of the bounded history, but the statuses must outlive them, otherwise
// a changed record would drop out of the pending operations.
TEST_F(ChangeTrackerTest, History_KeepsTheNewestEntriesAndAllStatuses)
{
    Fill(4);
    Rec(4)->SetField(u"A"_s, 100);
    Rec(1)->SetField(u"A"_s, 100);
    Rec(3)->SetField(u"A"_s, 100);
    // Fills the whole history with edits of record 2, which pushes out the three entries made
    // before. Those were made in the order 4, 1, 3, so the 1, 3, 4 expected below shows that their
    // real order is lost.
    for (int i = 0; i < kDefaultMaxHistorySize; ++i)
        Rec(2)->SetField(u"A"_s, 1000 + i);
    EXPECT_EQ(Tracker().GetChangeCount(), kDefaultMaxHistorySize);
    EXPECT_TRUE(Tracker().GetRecordChanges(1).isEmpty());
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsModified);

    // Records without held entries were changed before every entry held: they come first, by RecNo.
    const QList<TChangeOperationInfo> operations = FTable.GetChangeOperationsInOrder();
    ASSERT_EQ(operations.size(), 4);
    EXPECT_EQ(operations[0].RecNo, 1);
    // Held entries have positions 0 to size - 1, so the size itself stands for a record without
    // any. Record 2 owns the oldest held entry and gets 0.
    EXPECT_EQ(operations[0].SequenceNo, kDefaultMaxHistorySize);
    EXPECT_EQ(operations[1].RecNo, 3);
    EXPECT_EQ(operations[2].RecNo, 4);
    EXPECT_EQ(operations[3].RecNo, 2);
    EXPECT_EQ(operations[3].SequenceNo, 0);
}

// Lowering the limit drops nothing by itself: five entries remain until the sixth change, which
// cuts the list to two.
TEST_F(ChangeTrackerTest, MaxHistorySize_TrimsAtTheNextTrackedChange)
{
    Fill(1);
    for (int i = 0; i < 5; ++i)
        Rec(1)->SetField(u"A"_s, 10 + i);
    Tracker().SetMaxHistorySize(2);
    EXPECT_EQ(Tracker().GetChangeCount(), 5);
    Rec(1)->SetField(u"A"_s, 99);
    EXPECT_EQ(Tracker().GetChangeCount(), 2);
}

// An operation takes the position of its record's first entry. The entries are edit 0, insert 1,
// delete 2 and edit 3, so the second edit of record 2 does not move it from the front, and the
// delete reports 2.
TEST_F(ChangeTrackerTest, OperationsInOrder_FollowTheFirstChangeNotTheRecNo)
{
    Fill(3);
    Rec(2)->SetField(u"A"_s, 20);   // B: edit
    FTable.Add();                   // A: insert, RecNo 4
    FTable.Delete(1);               // C: delete
    Rec(2)->SetField(u"A"_s, 21);
    const QList<TChangeOperationInfo> operations = FTable.GetChangeOperationsInOrder();
    ASSERT_EQ(operations.size(), 3);
    EXPECT_EQ(operations[0].RecNo, 2);
    EXPECT_EQ(operations[0].Operation, TOperationType::sotUpdate);
    EXPECT_EQ(operations[1].RecNo, 4);
    EXPECT_EQ(operations[1].Operation, TOperationType::sotInsert);
    EXPECT_EQ(operations[2].RecNo, 1);
    EXPECT_EQ(operations[2].Operation, TOperationType::sotDelete);
    EXPECT_EQ(operations[2].SequenceNo, 2);
}

// Switching tracking off keeps the status and the one entry already there, but the ordered list is
// answered as empty, so HasChanges can be true while there are no operations to go through.
TEST_F(ChangeTrackerTest, OperationsInOrder_EmptyWhileTrackingIsOff)
{
    Fill(1);
    Rec(1)->SetField(u"A"_s, 2);
    FTable.DisableChangeTracking();
    EXPECT_FALSE(FTable.IsChangeTrackingEnabled());
    EXPECT_TRUE(FTable.HasChanges());
    EXPECT_TRUE(FTable.GetChangeOperationsInOrder().isEmpty());
    Rec(1)->SetField(u"A"_s, 3);
    EXPECT_EQ(Tracker().GetChangeCount(), 1) << "edits while off are not tracked";
}

// Record 2 was edited and then deleted, and counts only as deleted. The number lists are sorted
// before comparing, so no order is relied on.
TEST_F(ChangeTrackerTest, RecordsByStatus_SkipRecNosWithoutALiveRecord)
{
    Fill(3);
    FTable.Add();
    Rec(1)->SetField(u"A"_s, 10);
    Rec(2)->SetField(u"A"_s, 20);
    FTable.Delete(2);
    FTable.Delete(3);
    EXPECT_EQ(FTable.GetInsertedRecords(), std::vector<TkvtDataRecord *>{Rec(4)});
    EXPECT_EQ(FTable.GetModifiedRecords(), std::vector<TkvtDataRecord *>{Rec(1)});
    EXPECT_EQ(Sorted(FTable.GetDeletedRecNos()), (QList<qint32>{2, 3}));
    EXPECT_EQ(Sorted(Tracker().GetChangedRecNos()), (QList<qint32>{1, 2, 3, 4}));
    EXPECT_EQ(Tracker().GetRecordsByStatus(TRecordStatus::rsUnchanged), QList<qint32>{});
}

TEST_F(ChangeTrackerTest, GetModifiedFields_SkipsEditsOfADeletedRecord)
{
    Fill(1);
    // Taken before the delete and still usable after it, because a deleted record object is kept
    // until the next acceptance.
    TkvtDataRecord *record = Rec(1);
    record->SetField(u"A"_s, 2);
    FTable.Delete(1);
    record->SetField(u"B"_s, u"late"_s);
    EXPECT_EQ(Tracker().GetModifiedFields(1), QStringList{u"a"_s});
}

// The second call has nothing left to accept and still notifies, which is why the log holds two
// pairs.
TEST_F(ChangeTrackerTest, AcceptAllChanges_FreesTheDeletedRecordsAndAlwaysNotifies)
{
    Fill(2);
    FTable.Delete(1);
    FTable.Delete(2);
    TEventLog log(FTable);
    FTable.AcceptAllChanges();
    EXPECT_EQ(FTable.FindDeletedByRecNo(1), nullptr);
    EXPECT_EQ(FTable.FindDeletedByRecNo(2), nullptr);
    EXPECT_FALSE(FTable.HasChanges());
    FTable.AcceptAllChanges();
    EXPECT_EQ(log.Entries, (QStringList{u"Observers"_s, u"DataChanged"_s, u"Observers"_s, u"DataChanged"_s}));
}

// Accepting a single record is silent, unlike accepting all, and leaves the other deleted record
// pending. The unknown number 77 passes without effect.
TEST_F(ChangeTrackerTest, AcceptRecordChanges_FreesOnlyThatDeletedRecordAndDoesNotNotify)
{
    Fill(2);
    FTable.Delete(1);
    FTable.Delete(2);
    TEventLog log(FTable);
    FTable.AcceptRecordChanges(1);
    FTable.AcceptRecordChanges(77);
    EXPECT_EQ(FTable.FindDeletedByRecNo(1), nullptr);
    EXPECT_NE(FTable.FindDeletedByRecNo(2), nullptr);
    EXPECT_EQ(FTable.GetRecordStatus(1), TRecordStatus::rsUnchanged);
    EXPECT_EQ(FTable.GetRecordStatus(2), TRecordStatus::rsDeleted);
    EXPECT_TRUE(Tracker().GetRecordChanges(1).isEmpty());
    EXPECT_TRUE(log.Entries.isEmpty());
}

// Once the entries are gone the changes are still pending but can no longer be undone.
TEST_F(ChangeTrackerTest, ClearHistory_KeepsTheStatuses)
{
    Fill(2);
    Rec(1)->SetField(u"A"_s, 5);
    Rec(2)->SetField(u"A"_s, 5);
    Tracker().ClearRecordHistory(1);
    EXPECT_TRUE(Tracker().GetRecordChanges(1).isEmpty());
    EXPECT_EQ(Tracker().GetChangeCount(), 1);
    Tracker().ClearHistory();
    EXPECT_EQ(Tracker().GetChangeCount(), 0);
    EXPECT_EQ(Tracker().GetLastChange(), nullptr);
    EXPECT_TRUE(FTable.HasChanges());
    EXPECT_FALSE(FTable.UndoLastChange());
}

TEST_F(ChangeTrackerTest, Snapshot_CaptureFromAndRestoreTo)
{
    Fill(1);
    // Adds a column for which the record has no value of its own. The capture must still list it,
    // as null, which makes three fields.
    FTable.EnsureField(u"Empty"_s);
    // The 0 is only a start value, replaced by the number of the captured record.
    TRecordSnapshot snapshot(0);
    snapshot.CaptureFrom(Rec(1));
    EXPECT_EQ(snapshot.RecNo(), 1);
    EXPECT_EQ(snapshot.Fields().keys().size(), 3);
    EXPECT_TRUE(snapshot.Fields().contains(u"empty"_s));
    EXPECT_TRUE(snapshot.Fields().value(u"empty"_s).IsNull());

    Rec(1)->ClearFields();
    snapshot.RestoreTo(Rec(1));
    EXPECT_EQ(Rec(1)->GetStr(u"B"_s), u"b1"_s);
    EXPECT_FALSE(FTable.HasChanges()) << "restoring is a raw write";
}

// On an empty table every number is unknown. Queries answer unchanged or empty, undo reports
// nothing done, and the accept and clear calls need only return without raising.
TEST_F(ChangeTrackerTest, UnknownRecNos_AreAnsweredWithoutErrors)
{
    EXPECT_EQ(Tracker().GetStatus(5), TRecordStatus::rsUnchanged);
    EXPECT_TRUE(Tracker().GetRecordChanges(5).isEmpty());
    EXPECT_TRUE(Tracker().GetModifiedFields(5).isEmpty());
    Tracker().AcceptRecord(5);
    Tracker().ClearRecordHistory(5);
    EXPECT_FALSE(Tracker().UndoRecord(5));
    EXPECT_EQ(Tracker().UndoAll(), 0);
}

TEST_F(ChangeTrackerTest, ModifiedFieldsOfAll_AgreeWithEachRecordsList)
{
    Fill(3);
    Rec(1)->SetField(u"B"_s, u"x"_s);
    Rec(2)->SetField(u"A"_s, 20);
    Rec(1)->SetField(u"Fresh"_s, 1);
    Rec(1)->SetField(u"B"_s, u"y"_s);   // listed once, at its first edit
    Rec(2)->SetField(u"A"_s, 21);
    FTable.Add()->SetField(u"A"_s, 9);   // an insert lists no fields
    FTable.Delete(3);
    const QHash<qint32, QStringList> all = Tracker().GetModifiedFieldsOfAll();
    // Only records 1 and 2 have a key here. For the deleted 3 and the inserted 4 the lookup in the
    // loop below yields an empty list, which must equal the answer for the single record.
    EXPECT_EQ(all.size(), 2);
    EXPECT_EQ(all.value(1), (QStringList{u"b"_s, u"fresh"_s}));
    EXPECT_EQ(all.value(2), (QStringList{u"a"_s}));
    for (const qint32 recNo : {1, 2, 3, 4})
        EXPECT_EQ(all.value(recNo), Tracker().GetModifiedFields(recNo)) << recNo;
}

} // namespace
