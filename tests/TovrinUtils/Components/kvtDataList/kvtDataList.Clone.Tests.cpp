/*
 * Checks copying a table as a whole, in part and as a snapshot, and merging and comparing two
 * tables by a key field. A clone object is bound to one table, which is the source for copies and
 * the target for merges, restores and CopyRecord. Results are mostly compared as row texts or ID
 * lists, so one check covers both values and order. Record numbers are checked separately, because
 * some operations keep them and others give new ones.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Clone.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::RecNos;
using kvtDataListTest::TClientFormatScope;

namespace {

// Gives one text per record with the values joined by a colon, such as 30:c.
QStringList Rows(const TkvtDataList &ATable) { return kvtDataListTest::RowTexts(ATable, u':'); }

void Fill(TkvtDataList &ATable, std::initializer_list<std::pair<int, const char16_t *>> ARows)
{
    for (const auto &[id, name] : ARows)
        ATable.Add({u"ID"_s, u"NAME"_s}, {id, QString::fromUtf16(name)});
    // Leaves nothing pending, so a later HasChanges speaks only of what the test itself did.
    ATable.AcceptAllChanges();
}

// Five records with RecNos 1..5 and IDs 10..50.
class CloneTest : public ::testing::Test {
protected:
    CloneTest() { Fill(Table, {{10, u"a"}, {20, u"b"}, {30, u"c"}, {40, u"d"}, {50, u"e"}}); }
    TkvtDataListClone &Clone() { return *GetDataListClone(&Table); }

    TClientFormatScope Format{u','};
    TkvtDataList Table;
};

TEST_F(CloneTest, Registry_OneObjectPerTable)
{
    EXPECT_EQ(&Clone(), GetDataListClone(&Table));
    EXPECT_EQ(Clone().DataList(), &Table);
}

// The copied rows do not count as inserts although tracking is on in the copy, so the first
// pending change is the edit made here. That edit must not reach the source.
TEST_F(CloneTest, ToNew_IsAnIndependentUntrackedCopy)
{
    const auto copy = Clone().ToNew({});
    EXPECT_EQ(Rows(*copy), Rows(Table));
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_TRUE(copy->IsChangeTrackingEnabled());
    EXPECT_FALSE(copy->HasChanges());
    copy->GetItem(0)->SetField(u"NAME"_s, u"changed"_s);
    EXPECT_EQ(Table.GetItem(0)->GetStr(u"NAME"_s), u"a"_s);
    EXPECT_TRUE(copy->HasChanges());
}

TEST_F(CloneTest, ToSnapshot_KeepsRecNosAndRestoreGivesNewOnes)
{
    // The deletes leave the numbers 3 and 5, so numbers that were kept can be told from a fresh 1
    // and 2.
    Table.Delete(1);
    Table.Delete(2);
    Table.Delete(4);
    Table.AcceptAllChanges();
    ASSERT_EQ(RecNos(Table), (QList<qint32>{3, 5}));
    Table.CreateIndex(u"NAME"_s);
    const auto snapshot = Clone().ToSnapshot();
    EXPECT_EQ(RecNos(*snapshot), (QList<qint32>{3, 5}));
    EXPECT_EQ(snapshot->GetIndexedFields(), QStringList{u"name"_s});
    // The stored value is a lower-case e, so the indexed search ignores case.
    EXPECT_EQ(snapshot->FindByFieldFast(u"NAME"_s, u"E"_s), snapshot->FindByRecNo(5));
    EXPECT_FALSE(Clone().ToNew({})->HasIndex(u"NAME"_s));
    ASSERT_NE(snapshot->FindByRecNo(5), nullptr);
    EXPECT_EQ(snapshot->FindByRecNo(5)->GetInt(u"ID"_s), 50);
    EXPECT_EQ(snapshot->FindByRecNo(1), nullptr);

    // This edit and the added row must both be gone after the restore, which replaces the rows,
    // numbers them from 1 and leaves nothing pending.
    Table.GetItem(0)->SetField(u"NAME"_s, u"x"_s);
    Table.Add();
    Clone().RestoreFromSnapshot(snapshot.get());
    EXPECT_EQ(Rows(Table), (QStringList{u"30:c"_s, u"50:e"_s}));
    EXPECT_EQ(RecNos(Table), (QList<qint32>{1, 2}));
    EXPECT_FALSE(Table.HasChanges());
    EXPECT_TRUE(Table.IsChangeTrackingEnabled());
}

TEST_F(CloneTest, PartsOfTheTable)
{
    // A range is clipped, never refused: start 2 with count 10 gives the last three rows. A
    // negative start moves to 0 and the count stays whole, so -3 with count 2 gives the first two
    // rows.
    const struct {
        const char *Name;
        int Start, Count;
        QStringList Ids;
    } ranges[] = {
        {"clipped at the end", 2, 10, {u"30"_s, u"40"_s, u"50"_s}},
        {"start at the end", 5, 3, {}},
        {"negative start", -3, 2, {u"10"_s, u"20"_s}},
        {"no count", 1, 0, {}},
    };
    const auto ids = [](const TkvtDataList &ATable) {
        QStringList result;
        for (const TkvtDataRecord *record : ATable.GetAll())
            result.append(record->GetStr(u"ID"_s));
        return result;
    };
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.Name);
        EXPECT_EQ(ids(*Clone().ToRange(r.Start, r.Count, {})), r.Ids);
    }
    // A blank filter selects every row.
    EXPECT_EQ(ids(*Clone().ToFiltered(u"  "_s, {})).size(), 5);
    EXPECT_EQ(ids(*Clone().ToFiltered(u"ID >= 40 or NAME = 'A'"_s, {})), (QStringList{u"10"_s, u"40"_s, u"50"_s}));
    EXPECT_THROW(Clone().ToFiltered(u"ID >="_s, {}), Rtl::Exception);
    // Picked against the table's order, to show that the copy follows the order of the selection.
    TkvtDataRecord *picked[] = {Table.GetItem(3), Table.GetItem(0)};
    EXPECT_EQ(ids(*Clone().ToSelected(picked, {TCloneOption::coPreserveRecNo})), (QStringList{u"40"_s, u"10"_s}));
}

// The source has tracking off, and only coCopyChangeTracking carries that over. Without it the
// copy has tracking on.
TEST_F(CloneTest, TrackingOfTheCopy)
{
    Table.DisableChangeTracking();
    EXPECT_FALSE(Clone().ToNew({TCloneOption::coCopyChangeTracking})->IsChangeTrackingEnabled());
    EXPECT_TRUE(Clone().ToNew({TCloneOption::coResetTracking})->IsChangeTrackingEnabled());
    EXPECT_TRUE(Clone().ToNew({})->IsChangeTrackingEnabled());
    Table.EnableChangeTracking();
    EXPECT_TRUE(Clone().ToNew({TCloneOption::coCopyChangeTracking})->IsChangeTrackingEnabled());
}

TEST_F(CloneTest, MergeFrom_AddsUpdatesAndDeletesByKey)
{
    TkvtDataList target;
    Fill(target, {{2, u"old two"}, {4, u"four"}});
    TkvtDataList source;
    Fill(source, {{1, u"one"}, {2, u"two"}, {3, u"three"}});
    TkvtDataListClone merger(&target);

    // Key 2 is in both tables and is updated, while 1 and 3 are new and appended in source order.
    // Row 4 exists only in the target and stays, because moDeleteMissing is not given.
    const kvtClone::TMergeResult result =
        merger.MergeFrom(&source, u"ID"_s, {TMergeOption::moAddNew, TMergeOption::moUpdateExisting});
    EXPECT_EQ(result.ToString(), u"Processed: 3, Added: 2, Updated: 1, Deleted: 0, Skipped: 0, Errors: 0"_s);
    EXPECT_EQ(Rows(target), (QStringList{u"2:two"_s, u"4:four"_s, u"1:one"_s, u"3:three"_s}));
    // Untracked unless asked for.
    EXPECT_FALSE(target.HasChanges());
    EXPECT_TRUE(target.IsChangeTrackingEnabled());

    source.GetItem(1)->SetField(u"NAME"_s, u"two again"_s);
    // Now all three source keys have a match, so three rows are updated and the row with ID 4 is
    // deleted. With moTrackChanges these become pending changes. The numbers checked below are
    // record numbers: 2 is the row with ID 4, and 1 is the row with ID 2.
    const kvtClone::TMergeResult deleting = merger.MergeFrom(
        &source, u"ID"_s, {TMergeOption::moUpdateExisting, TMergeOption::moDeleteMissing, TMergeOption::moTrackChanges});
    EXPECT_EQ(deleting.RecordsDeleted, 1);
    EXPECT_EQ(deleting.RecordsUpdated, 3);
    EXPECT_EQ(Rows(target), (QStringList{u"2:two again"_s, u"1:one"_s, u"3:three"_s}));
    EXPECT_EQ(target.GetRecordStatus(2), TRecordStatus::rsDeleted);
    EXPECT_EQ(target.GetRecordStatus(1), TRecordStatus::rsModified);

    // Without options a matching row may not be updated, so it is counted as skipped.
    const kvtClone::TMergeResult skipping = merger.MergeFromFiltered(&source, u"ID"_s, u"ID = 2"_s, {});
    EXPECT_EQ(skipping.ToString(), u"Processed: 1, Added: 0, Updated: 0, Deleted: 0, Skipped: 1, Errors: 0"_s);
    // The bad filter has to raise before any row is touched. Were it taken as an empty source,
    // moDeleteMissing would remove all three rows.
    EXPECT_THROW(merger.MergeFromFiltered(&source, u"ID"_s, u"ID ="_s, {TMergeOption::moDeleteMissing}),
                 Rtl::Exception);
    EXPECT_EQ(target.Count(), 3);
}

TEST_F(CloneTest, MergeFrom_SkipsNullsAndGoesOnAfterAFailingRecord)
{
    TkvtDataList target;
    target.Add({u"ID"_s, u"NAME"_s, u"QTY"_s}, {1, "kept", 5});
    TkvtDataList source;
    source.Add({u"ID"_s, u"NAME"_s, u"QTY"_s}, {1, nullptr, 6});
    source.Add({u"ID"_s, u"NAME"_s, u"QTY"_s}, {2, "bad", -1});
    source.Add({u"ID"_s, u"NAME"_s, u"QTY"_s}, {3, "three", 7});
    // Makes the middle source row, with QTY -1, fail validation, so that a good row still follows
    // the failure.
    target.FieldDefs().Add(u"QTY"_s).AsInteger().SetMinValue(0);
    target.SetValidateOnModify(true);

    const kvtClone::TMergeResult result = TkvtDataListClone(&target).MergeFrom(
        &source, u"ID"_s, {TMergeOption::moAddNew, TMergeOption::moUpdateExisting, TMergeOption::moSkipNulls});
    EXPECT_EQ(result.RecordsUpdated, 1);
    EXPECT_EQ(result.RecordsAdded, 1);
    // The failing row is counted as skipped as well as listed in the errors, where its position is
    // counted from 0, hence Record 1.
    EXPECT_EQ(result.RecordsSkipped, 1);
    ASSERT_TRUE(result.HasErrors());
    EXPECT_TRUE(result.Errors[0].startsWith(u"Record 1: "_s)) << result.Errors[0].toStdString();
    // The null in the source does not overwrite the name, while QTY in the same row still goes
    // from 5 to 6.
    EXPECT_EQ(target.GetItem(0)->GetStr(u"NAME"_s), u"kept"_s);
    EXPECT_EQ(target.GetItem(0)->GetInt(u"QTY"_s), 6);
    EXPECT_FALSE(target.Lock().IsWriteHeldByCurrentThread());
}

TEST_F(CloneTest, CopyRecordsTo_AppendsClearsAndKeepsRecNos)
{
    TkvtDataList target;
    Fill(target, {{99, u"z"}});
    Clone().CopyTo(&target, {});
    EXPECT_EQ(target.Count(), 6);
    TkvtDataRecord *chosen[] = {Table.GetItem(4), Table.GetItem(2)};
    // The target is emptied first, and the rows keep the order given and their numbers 5 and 3.
    // The lookup below must work although the numbers do not ascend.
    Clone().CopyRecordsTo(chosen, &target, {TCopyRecordsOption::croClearTarget, TCopyRecordsOption::croPreserveRecNo});
    EXPECT_EQ(Rows(target), (QStringList{u"50:e"_s, u"30:c"_s}));
    EXPECT_EQ(RecNos(target), (QList<qint32>{5, 3}));
    ASSERT_NE(target.FindByRecNo(3), nullptr);
    EXPECT_EQ(target.FindByRecNo(3)->GetInt(u"ID"_s), 30);

    // The record comes from another table and the copy is added to the clone's own table, which
    // grows from 5 rows to 6.
    TkvtDataRecord *copy = Clone().CopyRecord(target.GetItem(0));
    EXPECT_EQ(Table.Count(), 6);
    EXPECT_EQ(copy->GetStr(u"NAME"_s), u"e"_s);
}

TEST_F(CloneTest, Comparisons_ByKey)
{
    TkvtDataList other;
    Fill(other, {{20, u"b"}, {30, u"C"}, {40, u"changed"}, {60, u"f"}});
    // Counted as if the other table were the newer state: 60 is added, 40 updated, 10 and 50
    // deleted. 20 and 30 are skipped as equal, since c and C do not count as different. Processed
    // counts the four rows of the other table, so the deleted ones are not part of it.
    const kvtClone::TMergeResult counts = Clone().CompareTo(&other, u"ID"_s);
    EXPECT_EQ(counts.ToString(), u"Processed: 4, Added: 1, Updated: 1, Deleted: 2, Skipped: 2, Errors: 0"_s);
    const auto ids = [](const std::vector<TkvtDataRecord *> &ARecords) {
        QStringList result;
        for (const TkvtDataRecord *record : ARecords)
            result.append(record->GetStr(u"ID"_s));
        return result;
    };
    EXPECT_EQ(ids(Clone().GetMissingIn(&other, u"ID"_s)), (QStringList{u"10"_s, u"50"_s}));
    EXPECT_EQ(ids(Clone().GetCommonWith(&other, u"ID"_s)), (QStringList{u"20"_s, u"30"_s, u"40"_s}));
    EXPECT_EQ(ids(Clone().GetDifferentFrom(&other, u"ID"_s)), (QStringList{u"40"_s}));
}

} // namespace
