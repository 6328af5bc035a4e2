/*
 * Checks TkvtDataListBatch: inserts, updates and deletes of many records in one call, their
 * progress and error events, and the transaction that can take them back. The fixture starts from
 * three accepted records and a rule that QTY is not below zero, so a negative quantity is how
 * these tests make an operation fail. Whether a loop survives such a failure depends on
 * StopOnError and on the error handler. BeginTransaction has to come before Commit or Rollback,
 * and the batches run in between are undone together.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Batch.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

// Lists the records in table order as "ID:QTY". A record without a quantity ends at the colon, as
// "6:".
QStringList Rows(const TkvtDataList &ATable)
{
    QStringList rows;
    for (const TkvtDataRecord *record : ATable.GetAll())
        rows.append(record->GetStr(u"ID"_s) + u':' + record->GetStr(u"QTY"_s));
    return rows;
}

TBatchFieldValues Item(int AId, int AQty) { return {{u"ID"_s, AId}, {u"QTY"_s, AQty}}; }

// Records 1..3 with QTY 10, 20, 30, accepted; QTY may not be negative.
class BatchTest : public ::testing::Test {
protected:
    BatchTest()
    {
        for (int i = 1; i <= 3; ++i)
            Table.Add({u"ID"_s, u"QTY"_s}, {i, i * 10});
        // Accepting here makes HasChanges start as false, so a later true can come only from the
        // test's own work.
        Table.AcceptAllChanges();
        Table.FieldDefs().Add(u"QTY"_s).AsInteger().SetMinValue(0);
        Table.SetValidateOnModify(true);
    }
    // Asks the accessor each time and gets the same object, so handlers, settings and an open
    // transaction last from one call to the next within a test.
    TkvtDataListBatch &Batch() { return *GetDataListBatch(&Table); }

    TClientFormatScope Format{u','};
    TkvtDataList Table;
};

TEST_F(BatchTest, Registry_OneObjectPerTableWithDefaults)
{
    EXPECT_EQ(&Batch(), GetDataListBatch(&Table));
    EXPECT_EQ(Batch().DataList(), &Table);
    EXPECT_TRUE(Batch().StopOnError());
    EXPECT_FALSE(Batch().InTransaction());
    // There is no transaction object until the first BeginTransaction; after a commit or rollback
    // it stays and can be asked for its state.
    EXPECT_EQ(Batch().Transaction(), nullptr);
}

TEST_F(BatchTest, NothingToDo_SucceedsWithoutEvents)
{
    int events = 0;
    Batch().SetOnProgress([&](TkvtDataListBatch *, qint32, qint32, bool &) { ++events; });
    const TBatchResult inserted = Batch().BatchInsert({});
    EXPECT_TRUE(inserted.Success);
    EXPECT_EQ(inserted.TotalOperations, 0);
    // No record holds 99, and finding nothing to update counts as success with 0 operations.
    const TBatchResult updated = Batch().BatchUpdate(u"QTY"_s, TFieldValue(99), TFieldValue(1));
    EXPECT_TRUE(updated.Success);
    EXPECT_EQ(updated.TotalOperations, 0);
    EXPECT_EQ(Batch().BulkInsert(0, [](TkvtDataRecord *, qint32) {}).TotalOperations, 0);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(updated.ToString(), u"Batch completed: 0/0 operations successful"_s);
}

TEST_F(BatchTest, Insert_StopOnErrorDecidesWhetherTheLoopGoesOn)
{
    // The item at index 2 breaks the rule for QTY. Stopping there leaves two good records and the
    // failed one, 3 rows; going on gives four good records and the failed one, 5 rows.
    const QList<TBatchFieldValues> items = {Item(4, 1), Item(5, 2), Item(6, -1), Item(7, 3), Item(8, 4)};
    const struct {
        const char *Name;
        bool StopOnError;
        qint32 SuccessCount;
        qint32 Rows;
    } cases[] = {{"stops", true, 2, 3}, {"goes on", false, 4, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TkvtDataList table;
        table.FieldDefs().Add(u"QTY"_s).AsInteger().SetMinValue(0);
        table.SetValidateOnModify(true);
        TkvtDataListBatch batch(&table);
        batch.SetStopOnError(c.StopOnError);
        const TBatchResult result = batch.BatchInsert(items);
        EXPECT_FALSE(result.Success);
        EXPECT_EQ(result.TotalOperations, 5);
        EXPECT_EQ(result.SuccessCount, c.SuccessCount);
        EXPECT_EQ(result.FailedCount, 1);
        // For inserts the failed operations are zero-based positions in the list; updates and
        // deletes report record numbers instead.
        EXPECT_EQ(result.FailedOperations, QList<qint32>{2});
        // The failed record stays, without the value that failed.
        EXPECT_EQ(table.Count(), c.Rows);
        // The message is filled only when the error ended the loop; a loop that goes on reports
        // its failures through the counts and the list.
        EXPECT_EQ(result.ErrorMessage.isEmpty(), !c.StopOnError);
        // A failure must not leave the write lock held or change tracking switched off.
        EXPECT_FALSE(table.Lock().IsWriteHeldByCurrentThread());
        EXPECT_FALSE(table.HasChanges());
        EXPECT_TRUE(table.IsChangeTrackingEnabled());
    }
}

TEST_F(BatchTest, Errors_AHandlerThatSkipsLetsTheLoopGoOn)
{
    QList<TBatchOperation> seen;
    Batch().SetOnError([&](TkvtDataListBatch *, const TBatchOperation &AOperation, const QString &, bool &ASkip) {
        seen.append(AOperation);
        // StopOnError is still true here; setting ASkip overrides it for this error, so all three
        // records are tried.
        ASkip = true;
    });
    const TBatchResult result = Batch().BatchUpdate(u"ID >= 1"_s, {{u"QTY"_s, -5}});
    EXPECT_EQ(result.SuccessCount, 0);
    EXPECT_EQ(result.FailedOperations, (QList<qint32>{1, 2, 3}));
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].OperationType, TBatchOperationType::botUpdate);
    EXPECT_EQ(seen[0].RecNo, 1);
    EXPECT_EQ(seen[0].RecordData.at(0).first, u"QTY"_s);
    // The loop was not stopped, so the error message is empty and the text ends after "Error: ".
    EXPECT_EQ(result.ToString(), u"Batch failed: 0/3 operations successful. Error: "_s);

    // This handler leaves ASkip alone, so StopOnError decides and the first failure ends the
    // batch.
    Batch().SetOnError([](TkvtDataListBatch *, const TBatchOperation &, const QString &, bool &) {});
    const TBatchResult stopped = Batch().BatchUpdate(u"ID >= 1"_s, u"QTY"_s, TFieldValue(-5));
    EXPECT_EQ(stopped.FailedCount, 1);
    EXPECT_FALSE(stopped.ErrorMessage.isEmpty());
}

TEST_F(BatchTest, UpdatesAndDeletes_ByValueFilterAndRecNo)
{
    Table.Add({u"ID"_s, u"QTY"_s}, {4, 20});
    Table.AcceptAllChanges();
    // This overload takes the field, the old value and the new value, and changes each record that
    // holds the old one: here records 2 and 4.
    EXPECT_TRUE(Batch().BatchUpdate(u"QTY"_s, TFieldValue(20), TFieldValue(21)).Success);
    EXPECT_EQ(Rows(Table), (QStringList{u"1:10"_s, u"2:21"_s, u"3:30"_s, u"4:21"_s}));

    QList<qint32> progress;
    Batch().SetOnProgress([&](TkvtDataListBatch *, qint32 ACurrent, qint32 ATotal, bool &) {
        // Packs both arguments into one number: 13 is operation 1 of 3. The missing record 99 gets
        // its progress call as well.
        progress.append(ACurrent * 10 + ATotal);
    });
    // Missing records fail without the error event; deletes run from the last RecNo.
    int errors = 0;
    Batch().SetOnError([&](TkvtDataListBatch *, const TBatchOperation &, const QString &, bool &) { ++errors; });
    const TBatchResult deleted = Batch().BatchDelete(QList<qint32>{1, 99, 3});
    EXPECT_EQ(deleted.SuccessCount, 2);
    EXPECT_EQ(deleted.FailedOperations, QList<qint32>{99});
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(progress, (QList<qint32>{13, 23, 33}));
    EXPECT_EQ(Batch().BatchDelete(u"QTY = 21"_s).SuccessCount, 2);
    EXPECT_EQ(Table.Count(), 0);
    // Changes made by a batch do not become pending changes of the table.
    EXPECT_FALSE(Table.HasChanges());
}

TEST_F(BatchTest, BulkInsert_ReportsProgressEveryHundredAndCanBeCancelled)
{
    QList<qint32> calls;
    Batch().SetOnProgress([&](TkvtDataListBatch *, qint32 ACurrent, qint32, bool &ACancel) {
        calls.append(ACurrent);
        // Progress comes before the insert it announces, so cancelling at 201 leaves exactly 200
        // records inserted.
        ACancel = ACurrent > 200;
    });
    const TBatchResult result = Batch().BulkInsert(250, [](TkvtDataRecord *ARecord, qint32 AIndex) {
        ARecord->SetField(u"ID"_s, 100 + AIndex);
    });
    EXPECT_EQ(calls, (QList<qint32>{1, 101, 201}));
    EXPECT_EQ(result.SuccessCount, 200);
    EXPECT_EQ(result.ErrorMessage, u"Cancelled"_s);
    EXPECT_FALSE(result.Success);

    calls.clear();
    Batch().SetOnProgress([&](TkvtDataListBatch *, qint32 ACurrent, qint32, bool &) { calls.append(ACurrent); });
    Batch().SetStopOnError(false);
    // Only index 7 fails, and with StopOnError off the other 249 succeed. The last operation is
    // reported too, so the calls end with 250 although it is not on the step of a hundred.
    const TBatchResult failing = Batch().BulkInsert(250, [](TkvtDataRecord *ARecord, qint32 AIndex) {
        ARecord->SetField(u"QTY"_s, AIndex == 7 ? -1 : AIndex);
    });
    EXPECT_EQ(calls, (QList<qint32>{1, 101, 201, 250}));
    EXPECT_EQ(failing.SuccessCount, 249);
    EXPECT_EQ(failing.FailedOperations, QList<qint32>{7});
    // The failed record remains in the table, so all 250 of the second run count, besides 3 from
    // the fixture and 200 from the cancelled run.
    EXPECT_EQ(Table.Count(), 3 + 200 + 250);
}

TEST_F(BatchTest, Transaction_RollbackRestoresTheTable)
{
    Batch().BeginTransaction();
    EXPECT_TRUE(Batch().InTransaction());
    EXPECT_FALSE(Table.IsChangeTrackingEnabled());
    Batch().BatchInsert({Item(4, 40), Item(5, 50)});
    Batch().BatchUpdate(u"ID = 1"_s, u"QTY"_s, TFieldValue(11));
    // The second update of the same record must not replace the first backup: the rollback has to
    // return to 10, not to 11.
    Batch().BatchUpdate(u"ID = 1"_s, u"QTY"_s, TFieldValue(12));
    Batch().BatchUpdate(u"ID = 2"_s, u"QTY"_s, TFieldValue(22));
    // Record 2 was updated before it is deleted, so it must come back with 20 and not 22. Record 5
    // was inserted within the transaction and must not come back at all.
    Batch().BatchDelete(u"ID = 2 or ID = 3 or ID = 5"_s);
    // An insert that fails halfway stays in the table until the rollback.
    EXPECT_EQ(Batch().BatchInsert({{{u"ID"_s, 6}, {u"QTY"_s, -1}}}).FailedCount, 1);
    EXPECT_EQ(Rows(Table), (QStringList{u"1:12"_s, u"4:40"_s, u"6:"_s}));

    Batch().Rollback();
    EXPECT_FALSE(Batch().InTransaction());
    EXPECT_EQ(Batch().Transaction()->State(), TTransactionState::tsRolledBack);
    // Deleted records come back at the end with new RecNos, with their values from before.
    EXPECT_EQ(Rows(Table), (QStringList{u"1:10"_s, u"3:30"_s, u"2:20"_s}));
    EXPECT_TRUE(Table.IsChangeTrackingEnabled());
    EXPECT_FALSE(Table.HasChanges());
}

TEST_F(BatchTest, Transaction_CommitKeepsTheChangesAndStatesAreChecked)
{
    // Returns an empty text when nothing is raised, so a call that is wrongly allowed fails the
    // comparison.
    const auto message = [](const std::function<void()> &ACall) {
        try {
            ACall();
        } catch (const EkvtDataList &e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(message([&] { Batch().Commit(); }), u"No active transaction"_s);
    EXPECT_EQ(message([&] { Batch().Rollback(); }), u"No active transaction"_s);
    Batch().BeginTransaction();
    EXPECT_EQ(message([&] { Batch().BeginTransaction(); }), u"Transaction already active"_s);
    Batch().BatchDelete(QList<qint32>{2});
    Batch().Commit();
    EXPECT_EQ(Batch().Transaction()->State(), TTransactionState::tsCommitted);
    // Backups are needed only for a rollback, so a commit lets go of them.
    EXPECT_TRUE(Batch().Transaction()->DeletedBackups().empty());
    EXPECT_EQ(Rows(Table), (QStringList{u"1:10"_s, u"3:30"_s}));
    EXPECT_TRUE(Table.IsChangeTrackingEnabled());
    EXPECT_FALSE(Table.HasChanges());
    EXPECT_EQ(message([&] { Batch().Rollback(); }), u"No active transaction"_s);
}

TEST_F(BatchTest, Transaction_DestroyingTheBatchRollsBack)
{
    TkvtDataList table;
    table.Add({u"ID"_s, u"QTY"_s}, {1, 10});
    {
        // The inner block ends the batch while its transaction is open and the table still lives.
        // The three added records must go and the quantity must return from 5 to 10.
        TkvtDataListBatch batch(&table);
        batch.BeginTransaction();
        batch.BulkInsert(3, [](TkvtDataRecord *, qint32) {});
        batch.BatchUpdate(u"QTY"_s, TFieldValue(10), TFieldValue(5));
        EXPECT_EQ(table.Count(), 4);
    }
    EXPECT_EQ(Rows(table), QStringList{u"1:10"_s});
}

TEST_F(BatchTest, Backup_CapturesEveryColumnAndRestoresThroughSetField)
{
    TkvtDataRecord *record = Table.GetItem(1);
    record->SetField(u"NOTE"_s, u"n"_s);
    // The number given here is replaced by the captured record's own: index 1 is record number 2.
    TRecordBackup backup(0);
    backup.CaptureFrom(record);
    EXPECT_EQ(backup.RecNo(), 2);
    ASSERT_EQ(backup.Fields().size(), 3u);
    // Names are captured in lower case, although the fixture wrote ID.
    EXPECT_EQ(backup.Fields()[0].first, u"id"_s);
    record->SetField(u"QTY"_s, 1);
    record->SetField(u"NOTE"_s, u"changed"_s);
    backup.RestoreTo(record);
    EXPECT_EQ(record->GetInt(u"QTY"_s), 20);
    EXPECT_EQ(record->GetStr(u"NOTE"_s), u"n"_s);
}

} // namespace
